// The bounded client configuration handed to libpulse: which of the user's
// and the system's files it includes (libpulse's own order), and, against
// a private PulseAudio server, that an output then maps a small pool of its
// own while a setting of the user's still wins.
#include "audio/PulseMemory.h"
#include "audio/PulseOutput.h"

#include "support/PrivatePulse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using audio::PulseConfigPlaces;

namespace {

// Checks the client configuration at three levels: the list of files pulseConfigFiles() picks, the
// text boundedPulseConfig() makes of such a list, and the shared memory the process really maps
// while an output plays. ScratchDir gives each case a folder of its own, removed with the object,
// so files of one case cannot show up in another. The server tests write a configuration there,
// name it in PULSE_CLIENTCONFIG and only then open the output. The memory is read for the whole
// process, so each measured output has to be closed before the next is opened.
class ScratchDir {
public:
    ScratchDir()
    {
        char pattern[] = "/tmp/ondrivel-pulseconf-XXXXXX";
        // mkdtemp writes the final name into the array itself, which is why the pattern is not a
        // pointer to a literal; it returns null on failure, and path_ is then empty.
        path_ = ::mkdtemp(pattern) ? pattern : "";
    }
    ~ScratchDir()
    {
        // With an error code, a failed removal is reported there instead of thrown; an exception
        // leaving a destructor would end the test program.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    // A copy would remove the folder while the other object still uses it.
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    // Writes `text` to `relative` (folders made); gives its full name.
    std::string file(const std::string &relative, const std::string &text = "\n") const
    {
        const fs::path full = fs::path(path_) / relative;
        fs::create_directories(full.parent_path());
        // The temporary stream is closed at the end of this statement, so the text is on file
        // before the name is returned.
        std::ofstream(full) << text;
        return full.string();
    }
    // Only joins the names and creates nothing, so it can also name a file that is meant to be
    // missing.
    std::string operator/(const std::string &relative) const { return path_ + "/" + relative; }

private:
    std::string path_;
};

// The case with a folder of *.conf files makes 10-b.conf before 01-a.conf, so a list in order of
// creation would fail; a file named just .conf is left out like notes.txt.
TEST(PulseConfigFiles, FollowLibpulsesOrderAndTheFoundFilesFolder)
{
    struct Case {
        const char *what;
        std::vector<const char *> present; // files made under the scratch folder
        bool clientConfig;                 // $PULSE_CLIENTCONFIG names etc/chosen.conf
        bool configPath;                   // $PULSE_CONFIG_PATH names cfg
        std::vector<const char *> expected;
    };
    const Case cases[] = {
        {"the variable's file alone, with its folder, over everything else",
         {"etc/chosen.conf", "etc/chosen.conf.d/b.conf", "home/.pulse/client.conf", "etc/client.conf"},
         true,
         false,
         {"etc/chosen.conf", "etc/chosen.conf.d/b.conf"}},
        {"the variable's file even when missing (libpulse then reads none, nor does the include)",
         {"home/.pulse/client.conf", "etc/client.conf"},
         true,
         false,
         {"etc/chosen.conf"}},
        {"~/.pulse before ~/.config/pulse, the system's not read",
         {"home/.pulse/client.conf", "home/.config/pulse/client.conf", "etc/client.conf"},
         false,
         false,
         {"home/.pulse/client.conf"}},
        {"~/.config/pulse when ~/.pulse has none",
         {"home/.config/pulse/client.conf", "etc/client.conf", "etc/client.conf.d/01-a.conf"},
         false,
         false,
         {"home/.config/pulse/client.conf"}},
        {"$PULSE_CONFIG_PATH in place of the home's folders",
         {"cfg/client.conf", "home/.pulse/client.conf"},
         false,
         true,
         {"cfg/client.conf"}},
        {"$PULSE_CONFIG_PATH without a file: the system's, the home's unread",
         {"home/.pulse/client.conf", "etc/client.conf"},
         false,
         true,
         {"etc/client.conf"}},
        {"the system's, then its folder's *.conf in name order, nothing else of it",
         {"etc/client.conf", "etc/client.conf.d/10-b.conf", "etc/client.conf.d/01-a.conf",
          "etc/client.conf.d/notes.txt", "etc/client.conf.d/.conf"},
         false,
         false,
         {"etc/client.conf", "etc/client.conf.d/01-a.conf", "etc/client.conf.d/10-b.conf"}},
        {"none anywhere", {}, false, false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        for (const char *name : c.present)
            dir.file(name);
        // home and global are filled in for each case, whether or not files exist there; the two
        // places that stand for variables keep their defaults unless the case sets its flag.
        PulseConfigPlaces places;
        places.home = dir / "home";
        places.global = dir / "etc/client.conf";
        if (c.clientConfig)
            places.clientConfig = dir / "etc/chosen.conf";
        if (c.configPath)
            places.configPath = dir / "cfg";
        std::vector<std::string> expected;
        for (const char *name : c.expected)
            expected.push_back(dir / name);
        // Comparing whole vectors checks the order and the number of files, not just their
        // presence.
        EXPECT_EQ(audio::pulseConfigFiles(places), expected);
    }
}

TEST(BoundedPulseConfig, BoundsFirstThenIncludesAndRefusesANameItCannotWrite)
{
    const std::string text = audio::boundedPulseConfig({"/etc/pulse/client.conf", "/home/u/my pulse/client.conf"});
    // The size comes before the includes because a later setting replaces an earlier one: a size
    // in an included file then wins over the bound. The name with a blank inside is written as it
    // is.
    EXPECT_EQ(text,
              "shm-size-bytes = " + std::to_string(audio::kPulsePoolBytes)
                  + "\n.include /etc/pulse/client.conf\n.include /home/u/my pulse/client.conf\n");
    // With no files to include there is still a configuration, since the bound is wanted all the
    // same.
    EXPECT_NE(audio::boundedPulseConfig({}), "");
    // libpulse would read these otherwise than named (a comment, a second
    // line, a relative name, trimmed blanks): the configuration is left alone.
    for (const char *name : {"/home/u#1/client.conf", "/home/u;/client.conf", "/a\n.include /b", "client.conf",
                             "/home/u/client.conf ", ""}) {
        SCOPED_TRACE(name);
        // One name that cannot be written empties the whole text, though the other name is good:
        // leaving out only the bad one would silently drop the user's settings.
        EXPECT_EQ(audio::boundedPulseConfig({"/etc/pulse/client.conf", name}), "");
    }
}

// The bytes the process maps of libpulse's shared pools (its own and the
// server's: memfd or POSIX shared memory).
long long sharedPoolBytes()
{
    // Each line of this file starts with the address range of one mapping, in hexadecimal, and
    // ends with the name of what is mapped. A pool mapped twice has two lines and counts twice.
    std::ifstream maps("/proc/self/maps");
    long long bytes = 0;
    for (std::string line; std::getline(maps, line);)
        if (line.find("memfd:pulseaudio") != std::string::npos
            || line.find("/dev/shm/pulse-shm") != std::string::npos) {
            unsigned long long from = 0, to = 0;
            // The end address is exclusive, so the difference is the size:
            // 7f0000000000-7f0000400000 gives 0x400000, which is 4 MiB.
            if (std::sscanf(line.c_str(), "%llx-%llx", &from, &to) == 2)
                bytes += (long long)(to - from);
        }
    return bytes;
}

void silence(void *, float *out, int frames)
{
    // The frames are interleaved stereo, hence two floats for each.
    std::fill(out, out + 2 * frames, 0.0f);
}

class PulseMemoryWithServer : public testing::Test {
protected:
    void SetUp() override
    {
        if (!pulse.running())
            GTEST_SKIP() << pulse.why();
        pulse.useAsDefault();
        const char *old = std::getenv("PULSE_CLIENTCONFIG");
        // Copied into a string, because the pointer from getenv may no longer be valid after a
        // setenv. An empty optional records that the variable was not set, which differs from set
        // but empty.
        saved_ = old ? std::optional<std::string>(old) : std::nullopt;
    }
    void TearDown() override
    {
        // The environment belongs to the whole process, and the file named by the test goes away
        // with dir.
        saved_ ? ::setenv("PULSE_CLIENTCONFIG", saved_->c_str(), 1) : ::unsetenv("PULSE_CLIENTCONFIG");
    }
    // The bytes of shared pools mapped while an output plays, with `text`
    // as libpulse's client configuration.
    long long poolsWhilePlaying(const std::string &text)
    {
        ::setenv("PULSE_CLIENTCONFIG", dir.file("client.conf", text).c_str(), 1);
        // The variable is set before this call because libpulse reads its configuration while the
        // connection is being set up. Each call writes client.conf anew over the last one.
        auto out = audio::openPulseOutput(&silence, nullptr, 0);
        EXPECT_TRUE(out);
        if (!out)
            return -1;
        out->setRunning(true);
        // Gives the stream time to start and the pools to be mapped before they are counted.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // The sum is taken before out is destroyed, so it includes the playing output; the output
        // then closes on return, ahead of the next measurement.
        return sharedPoolBytes();
    }
    PrivatePulse pulse;
    ScratchDir dir;
    std::optional<std::string> saved_;
};

TEST_F(PulseMemoryWithServer, AnOutputMapsASmallPoolOfItsOwnUnlessTheUsersFileAsksForMore)
{
    constexpr long long MiB = 1 << 20;
    const std::string user = dir.file("user.conf", "; the user's own, silent on memory\n");
    const std::string bigUser = dir.file("big.conf", "shm-size-bytes = 67108864\n");
    const long long defaults = poolsWhilePlaying("; libpulse's defaults\n");
    // Stops the test here, as the differences below mean nothing without a shared pool to compare
    // with; it also catches the -1 of an output that did not open.
    ASSERT_GT(defaults, 0) << "the server maps no pool of libpulse's own anyway";
    const long long bounded = poolsWhilePlaying(audio::boundedPulseConfig({user}));
    EXPECT_GT(bounded, 0) << "the pool is still shared with the server";
    // Two mappings of 64 MiB against two of 4 MiB differ by 120 MiB, so the limit leaves 20 MiB
    // for other changes.
    EXPECT_GE(defaults - bounded, 100 * MiB) << "a pool of 4 MiB, not 64, mapped twice";
    // big.conf asks for 67108864 bytes, which is 64 MiB, and is included after the bound. The
    // total must come back to within 8 MiB of the default; had the bound won, it would be about
    // 120 MiB short.
    EXPECT_GE(poolsWhilePlaying(audio::boundedPulseConfig({user, bigUser})), defaults - 8 * MiB);
}

} // namespace
