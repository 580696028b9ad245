// A fake /sys for the board-library tests: a fresh directory that the
// loaded library takes as its root, so "/sys/a" means "<root>/sys/a".
#pragma once

#include <string>

namespace boards_test {

class FakeSys {
public:
	FakeSys();
	~FakeSys();
	FakeSys(const FakeSys &) = delete;
	FakeSys &operator=(const FakeSys &) = delete;

	const std::string &root() const { return root_; }

	// Paths are below /sys, for example "bus/i2c/devices/54-0066/fan1_present".
	void put(const std::string &path, const std::string &content);
	void put_int(const std::string &path, int value);
	void remove(const std::string &path);
	std::string get(const std::string &path) const;
	// The decimal value at the start of a file, as a driver would parse it.
	int get_int(const std::string &path) const;
	bool exists(const std::string &path) const;
	// A symbolic link at path (below /sys) pointing to target.
	void link(const std::string &path, const std::string &target);
	// An I2C bus node "/dev/i2c-<bus>" for the fake I2C transfers.
	void add_i2c_bus(int bus);

private:
	std::string full(const std::string &path) const { return root_ + "/sys/" + path; }
	std::string root_;
};

} // namespace boards_test
