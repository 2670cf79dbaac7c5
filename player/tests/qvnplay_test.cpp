// Runs the real qvnplay program and checks what it prints and how it exits.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

#include "tests/support/test_support.h"

namespace {

struct RunResult {
    int exit_code = -1;
    std::string out;  // stdout and stderr together
};

RunResult RunQvnplay(const std::string& arguments) {
    const std::string command = std::string(QVNPLAY_PATH) + " " + arguments + " 2>&1";
    RunResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.out.append(buffer.data(), n);
    const int status = pclose(pipe);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

TEST(QvnplayCheck, SampleDemoPrintsItsScriptBack) {
    const RunResult r = RunQvnplay(std::string("--check ") + QVN_SOURCE_DIR + "/examples/demo/data/demo.txt");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("FXINSTANCE TUNE MUSIC MP3 DATA/MUSIC/TUNE.MP3\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("FXLAYER LOGO 2\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("SYNCTIME 8.000000\nFXCOMMAND LOGO LAYER 9\n"), std::string::npos) << r.out;
}

TEST(QvnplayCheck, FindsTheScriptWhateverTheCase) {
    qvn::testing::TempDir dir;
    dir.Write("Demo/Data/Intro.txt", "FXSTART a\n");
    const RunResult r = RunQvnplay("--check " + (dir / "demo/data/intro.TXT"));
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out, "FXSTART A\n");
}

TEST(QvnplayCheck, ErrorsAreReportedWithTheSystemsMessages) {
    qvn::testing::TempDir dir;
    const std::string broken = dir.Write("broken.txt", "FXSTART a\nfxwobble a\n");
    const RunResult bad = RunQvnplay("--check " + broken);
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_NE(bad.out.find("ERROR: FXWOBBLE : Unexpected script command\n"), std::string::npos) << bad.out;
    EXPECT_NE(bad.out.find("Error parsing script. Quitting"), std::string::npos) << bad.out;
    EXPECT_NE(bad.out.find(broken), std::string::npos) << bad.out;

    const RunResult missing = RunQvnplay("--check " + (dir / "nothing.txt"));
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_NE(missing.out.find("ERROR: File not found " + (dir / "nothing.txt")), std::string::npos) << missing.out;
}

TEST(QvnplayCommandLine, BadCommandLinesExitWithTwo) {
    for (const char* arguments : {"", "--nonsense x.txt", "--check"}) {
        const RunResult r = RunQvnplay(arguments);
        EXPECT_EQ(r.exit_code, 2) << arguments;
        EXPECT_NE(r.out.find("qvnplay --help"), std::string::npos) << r.out;
    }
    const RunResult help = RunQvnplay("--help");
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("--check SCRIPT"), std::string::npos);
}

}  // namespace
