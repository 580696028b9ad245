// vornpd with the stand-in core library, and the KRO_ENV_ARGV splitting.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <vornp/kro.h>

#include "support/test_root.h"
#include "vornpd_argv.h"

namespace {

// Splits value and copies the words out before the argument array is freed. It also checks the
// null entry after the last word, which count does not include but an argv must have.
std::vector<std::string> split(const char *value)
{
    int count = 0;
    char **argv = vornpd_env_argv((char *)"prog", value, &count);
    std::vector<std::string> out;
    for (int i = 0; i < count; i++)
        out.push_back(argv[i]);
    EXPECT_EQ(argv[count], nullptr);
    vornpd_env_argv_free(argv);
    return out;
}

TEST(VornpdArgv, Splitting)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(split("-a \"x y\" -b"), (V{ "prog", "-a", "x y", "-b" }));
    EXPECT_EQ(split(""), (V{ "prog" }));
    EXPECT_EQ(split("   "), (V{ "prog" }));
    // A quote starts a new word even without a space before it, so this gives three words where a
    // shell would give one.
    EXPECT_EQ(split("a\"b c\"d"), (V{ "prog", "a", "b c", "d" }));
    // Only spaces separate words, so a tab stays inside its word. An unclosed quote, as in the
    // next case, runs to the end of the text.
    EXPECT_EQ(split("x\ty"), (V{ "prog", "x\ty" }));
    EXPECT_EQ(split("\"open quote rest"), (V{ "prog", "open quote rest" }));
    // In the literal, \b is one backspace character. It comes out as a space within the word,
    // which allows a space without quotes.
    EXPECT_EQ(split("a\bb"), (V{ "prog", "a b" }));
}

// Runs a shell command and collects its standard output. The status is the raw wait status, to be
// read with WEXITSTATUS, or -1 if the command could not be started.
std::string run(const std::string &cmd, int *status)
{
    std::string out;
    FILE *fp = popen(cmd.c_str(), "r");
    char buf[512];
    while (fp && fgets(buf, sizeof(buf), fp))
        out += buf;
    *status = fp ? pclose(fp) : -1;
    return out;
}

TEST(Vornpd, PassesArgumentsOrEnvironmentWords)
{
    int status;
    // Arguments on the command line take precedence, so -x from the environment does not appear.
    std::string out = run("KRO_ENV_ARGV='-x' " VORNPD " a 'b c'", &status);
    EXPECT_NE(out.find("argv[1]=a\nargv[2]=b c\nargc=3 last=null\n"), std::string::npos) << out;
    EXPECT_EQ(WEXITSTATUS(status), 3);
    out = run("KRO_ENV_ARGV='-a \"x y\" -b' " VORNPD, &status);
    EXPECT_NE(out.find("argv[1]=-a\nargv[2]=x y\nargv[3]=-b\nargc=4 last=null\n"), std::string::npos) << out;
    // env -u drops the variable even if the caller has set it. Unset and blank values both leave
    // just the program name.
    out = run("env -u KRO_ENV_ARGV " VORNPD, &status);
    EXPECT_NE(out.find("argc=1 last=null\n"), std::string::npos) << out;
    out = run("KRO_ENV_ARGV='   ' " VORNPD, &status);
    EXPECT_NE(out.find("argc=1 last=null\n"), std::string::npos) << out;
}

TEST(Vornpd, TwoBoardLibrariesShareOneRegistry)
{
    TestRoot root;
    root.write("/sys/test/fan1_input", "4321\n");
    // The image is copied byte for byte as the fake EEPROM. Binary mode and stream buffer
    // iterators keep white space and zero bytes.
    std::ifstream image(std::string(ONIE_IMAGE_DIR) + "/full.bin", std::ios::binary);
    root.write("/sys/test/eeprom", std::string(std::istreambuf_iterator<char>(image), std::istreambuf_iterator<char>()));
    int status;
    // Both board libraries are loaded into one process, and -r points file access at the test
    // directory.
    std::string cmd = std::string(VORNPD) + " -l " BOARD_ALPHA " -l " BOARD_BETA " -r " + root.dir() + " -n -m";
    std::string out = run(cmd, &status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_NE(out.find("version: 1\nplatform: x86-64-test-x86_64_test_alpha\n"), std::string::npos) << out;
    EXPECT_NE(out.find("fan 0x03000001: rv=0 description='Test fan 1' status=0x1 rpm=4321"), std::string::npos);
    EXPECT_NE(out.find("shell: sync;sync;sync\nmanage_fans: 0\n"), std::string::npos);
    EXPECT_NE(out.find("onie decode: 0\n        Product Name: AS7726-32X\n"), std::string::npos) << out;
    EXPECT_NE(out.find("platform info: rv=0 cpld='1.7'\n"), std::string::npos);
    // One list names the logs of both boards along with marlo and vornplib once each, so the
    // libraries register in a common place.
    const std::string logs = "logs: x86_64_test_beta marlo x86_64_test_alpha vornplib\n";
    size_t first = out.find(logs);
    ASSERT_NE(first, std::string::npos) << out;
    // The search resumes behind the first match, because the same list has to be printed twice.
    EXPECT_NE(out.find(logs, first + 1), std::string::npos);
}

}  // namespace
