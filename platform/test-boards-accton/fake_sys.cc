/*
 * Builds a throwaway directory tree that stands for the root of the file system. The constructor
 * makes it under TMPDIR or /tmp, the put, link and remove calls change files below its sys
 * directory, and the destructor deletes the tree, so a library using the root must be done with it
 * first.
 */
#include "fake_sys.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace boards_test {
namespace {

int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
	return ::remove(path);
}

} // namespace

FakeSys::FakeSys()
{
	const char *tmp = getenv("TMPDIR");
	std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/boards-accton.XXXXXX";

	if (!mkdtemp(&templ[0]))
		throw std::runtime_error("mkdtemp failed");
	root_ = templ;
}

FakeSys::~FakeSys()
{
	// FTW_DEPTH visits children first, since a directory must be empty to be removed; FTW_PHYS
	// removes links without following them to their targets.
	nftw(root_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

void FakeSys::put(const std::string &path, const std::string &content)
{
	std::string f = full(path);

	// Makes each parent in turn; mkdir's result is ignored because a directory may already exist.
	for (size_t pos = root_.size() + 1; (pos = f.find('/', pos)) != std::string::npos; pos++)
		mkdir(f.substr(0, pos).c_str(), 0755);
	std::ofstream out(f, std::ios::binary | std::ios::trunc);
	out << content;
	if (!out)
		throw std::runtime_error("cannot write " + f);
}

void FakeSys::put_int(const std::string &path, int value)
{
	put(path, std::to_string(value) + "\n");
}

void FakeSys::remove(const std::string &path)
{
	unlink(full(path).c_str());
}

std::string FakeSys::get(const std::string &path) const
{
	std::ifstream in(full(path), std::ios::binary);
	std::stringstream ss;

	// A file that cannot be opened reads as "", which get_int turns into 0.
	ss << in.rdbuf();
	return ss.str();
}

int FakeSys::get_int(const std::string &path) const
{
	return (int)strtol(get(path).c_str(), nullptr, 10);
}

void FakeSys::link(const std::string &path, const std::string &target)
{
	std::string f = full(path);

	for (size_t pos = root_.size() + 1; (pos = f.find('/', pos)) != std::string::npos; pos++)
		mkdir(f.substr(0, pos).c_str(), 0755);
	if (symlink(target.c_str(), f.c_str()) != 0)
		throw std::runtime_error("cannot link " + f);
}

void FakeSys::add_i2c_bus(int bus)
{
	mkdir((root_ + "/dev").c_str(), 0755);
	std::ofstream out(root_ + "/dev/i2c-" + std::to_string(bus));
}

bool FakeSys::exists(const std::string &path) const
{
	struct stat st;

	return stat(full(path).c_str(), &st) == 0;
}

} // namespace boards_test
