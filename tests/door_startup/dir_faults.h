// Directories that refuse what the door writes, for the start-up tests.
#ifndef TESTS_DOOR_STARTUP_DIR_FAULTS_H
#define TESTS_DOOR_STARTUP_DIR_FAULTS_H

#include <string>

namespace bbs
{

// Makes a directory refuse new entries for its lifetime: mode 0555 for an
// ordinary user, the immutable attribute for root (whom modes do not stop).
// ok is false when neither could be arranged.
class Unwritable
{
      public:
	explicit Unwritable(const std::string &dir);
	~Unwritable();
	Unwritable(const Unwritable &) = delete;
	Unwritable &operator=(const Unwritable &) = delete;
	bool ok = false;
	int error = 0; // what a new entry gets: EACCES, or EPERM for root

      private:
	std::string dir_;
	bool immutable_ = false;
};

// Mounts a small tmpfs on an empty directory for its lifetime and, on fill(),
// takes up all of its room. ok is false when it cannot be mounted.
class FullDisk
{
      public:
	explicit FullDisk(const std::string &dir);
	~FullDisk();
	FullDisk(const FullDisk &) = delete;
	FullDisk &operator=(const FullDisk &) = delete;
	bool fill();
	bool ok = false;

      private:
	std::string dir_;
};

} // namespace bbs

#endif
