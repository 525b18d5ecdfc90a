/*
 * Puts a directory into a state in which creating or writing files fails, and puts it back when
 * the object goes. Each constructor sets ok, which a test must check before it relies on the
 * fault. Unwritable also keeps the errno of its trial file, so that a test can predict the reason
 * the door logs.
 */
#include "dir_faults.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bbs
{

// *error: why not, when not.
static bool can_create_in(const std::string &dir, int *error)
{
	std::string probe = dir + "/.probe";
	int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
	*error = errno;
	if (fd < 0)
		return false;
	close(fd);
	// The probe has to go again, or it would show up among the entries of a directory that turned
	// out to be writable.
	unlink(probe.c_str());
	return true;
}

Unwritable::Unwritable(const std::string &dir) : dir_(dir)
{
	if (geteuid() != 0) {
		chmod(dir.c_str(), 0555);
	} else {
		std::string cmd = "chattr +i '" + dir + "' 2>/dev/null";
		immutable_ = system(cmd.c_str()) == 0;
	}
	ok = !can_create_in(dir, &error);
}

Unwritable::~Unwritable()
{
	if (immutable_) {
		std::string cmd = "chattr -i '" + dir_ + "' 2>/dev/null";
		if (system(cmd.c_str()) != 0)
			ADD_FAILURE() << "cannot clear the immutable attribute of " << dir_;
	}
	chmod(dir_.c_str(), 0755);
}

FullDisk::FullDisk(const std::string &dir) : dir_(dir)
{
	ok = geteuid() == 0 && mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k,mode=0755") == 0;
}

FullDisk::~FullDisk()
{
	if (ok && umount2(dir_.c_str(), MNT_DETACH) != 0)
		ADD_FAILURE() << "cannot unmount " << dir_;
}

bool FullDisk::fill()
{
	std::string filler = dir_ + "/filler";
	int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
	if (fd < 0)
		return false;
	char block[512] = {};
	while (write(fd, block, sizeof block) > 0) {
	}
	close(fd);
	return true;
}

} // namespace bbs
