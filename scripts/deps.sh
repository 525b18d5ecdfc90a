#!/usr/bin/env bash
# Installs what building and testing need, when it is missing and we are
# root: apt-get update once, then apt-get install. Usage: deps.sh NAME...,
# where a NAME is a Debian package or one of the groups below (@build, ...).
# deps.sh --list NAME... prints the packages instead of installing them.
# The groups are the one list of what each script needs: build.sh,
# package.sh and test.sh name them, so they cannot drift apart.
set -euo pipefail

# What compiling the three programs needs.
group_build=(cmake make g++ pkg-config)
# The unit tests' framework, and libtelnet, which the tests hold the door's
# telnet layer against.
group_gtest=(libgtest-dev libtelnet-dev)
# Making and checking the Debian package.
group_package=(dpkg-dev fakeroot lintian gzip)
# What the whole test run uses besides: the callers' programs and clients,
# the sanitizer build, the manual pages, the fresh root, the pictures, and
# the readers of the bulletin pages (a terminal emulator, a JSON schema
# validator, a browser).
group_test=(tmux telnet python3 lrzsz strace clang-14 libclang-rt-14-dev groff man-db
	debootstrap git ansilove graphviz file chromium python3-pyte python3-jsonschema)

list=false
if [ "${1:-}" = --list ]; then
	list=true
	shift
fi
wanted=()
for name in "$@"; do
	case $name in
	@*)
		var="group_${name#@}[@]"
		if ! declare -p "group_${name#@}" >/dev/null 2>&1; then
			echo "deps.sh: no group $name" >&2
			exit 2
		fi
		wanted+=("${!var}")
		;;
	*) wanted+=("$name") ;;
	esac
done
if $list; then
	echo "${wanted[*]}"
	exit 0
fi
missing=()
for p in "${wanted[@]}"; do
	dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
	echo "missing packages: ${missing[*]} (run as root, or install them)" >&2
	exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
