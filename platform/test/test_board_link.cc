// A board library linked directly: interface calls, test root and shell runner.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <vornp/platform.h>

#include "support/test_root.h"

namespace {

// Calls the board library through ordinary linked symbols, with its files in a temporary root and
// its shell command caught by record, which keeps the text in commands.
std::vector<std::string> commands;

// Returning 0 stands for a successful exit, which makes the fan policy call return 0 too.
int record(void *, const char *command, char **)
{
    commands.push_back(command);
    return 0;
}

TEST(BoardLink, InterfaceThroughTheLibrary)
{
    TestRoot root;
    root.write("/sys/test/fan1_input", "9100\n");
    vornp_fan_info_t info = {};
    EXPECT_EQ(vornp_fani_info_get(VORNP_FAN_ID_CREATE(1), &info), 0);
    EXPECT_EQ(info.rpm, 9100);
    EXPECT_STREQ(info.hdr.description, "Test fan 1");
    EXPECT_EQ(vornp_fani_info_get(VORNP_PSU_ID_CREATE(1), &info), VORNP_STATUS_E_INVALID);
    // The same function is also reached through a pointer, now with an empty file that holds no
    // number to read.
    int (*get)(vornp_oid_t, vornp_fan_info_t *) = vornp_fani_info_get;
    root.write("/sys/test/fan1_input", "");
    EXPECT_EQ(get(VORNP_FAN_ID_CREATE(1), &info), VORNP_STATUS_E_INTERNAL);

    // The nines show that unused slots are cleared: the third becomes 0.
    vornp_oid_t oids[4] = { 9, 9, 9, 9 };
    EXPECT_EQ(vornp_sysi_oids_get(oids, 4), 0);
    EXPECT_EQ(oids[0], VORNP_FAN_ID_CREATE(1));
    EXPECT_EQ(oids[2], 0u);
    vornp_oid_t one[2] = { 0, 7 };
    EXPECT_EQ(vornp_sysi_oids_get(one, 1), 0);
    EXPECT_EQ(one[1], 7u);  // nothing written past the capacity

    // The recorder must be in place before the policy call, or the command would not be captured,
    // and it is removed straight after.
    vornp_shell_runner_set(record, nullptr);
    EXPECT_EQ(vornp_sysi_platform_manage_fans(), 0);
    vornp_shell_runner_set(nullptr, nullptr);
    EXPECT_EQ(commands, (std::vector<std::string>{ "sync;sync;sync" }));
    EXPECT_EQ(__vornp_platform_version__, 1u);
    EXPECT_NE(kro_log_find("x86_64_test_alpha"), nullptr);
}

}  // namespace
