// The real program under a limit on its address space (ulimit -v): it
// starts, plays an MP3 list to a private sound server and ends on SIGTERM
// with status 0, its libpulse connection mapping a small pool of its own
// beside the server's.
#include "DesktopSupport.h"
#include "support/PrivatePulse.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <signal.h>
#include <sys/resource.h>

// AddressSanitizer reserves terabytes of address space for its shadow at
// start: under it no program can run within a limit on address space.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderAddressSanitizer = true;
#else
constexpr bool kUnderAddressSanitizer = false;
#endif

namespace {

// The bytes the program maps of libpulse's shared pools (its own and the
// server's).
long long sharedPoolBytes(qint64 pid)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly))
        return -1;
    long long bytes = 0;
    for (const QByteArray &line : maps.readAll().split('\n'))
        if (line.contains("memfd:pulseaudio") || line.contains("/dev/shm/pulse-shm")) {
            const QList<QByteArray> range = line.left(line.indexOf(' ')).split('-');
            if (range.size() == 2)
                bytes += range[1].toLongLong(nullptr, 16) - range[0].toLongLong(nullptr, 16);
        }
    return bytes;
}

} // namespace

TEST(MemoryLimit, Under800MBOfAddressSpaceAnMp3ListPlaysAndSigtermEndsItWithZero)
{
    if (kUnderAddressSanitizer)
        GTEST_SKIP() << "built with AddressSanitizer, whose shadow memory no limit on address space can hold";
    PrivatePulse pulse;
    if (!pulse.running())
        GTEST_SKIP() << pulse.why();
    pulse.useAsDefault(); // for the program too, through the environment
    constexpr rlim_t kLimit = 800ull << 20;
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
    env.remove(QStringLiteral("PULSE_CLIENTCONFIG")); // the program's own bounds, from the user's files
    env.remove(QStringLiteral("SDL_AUDIODRIVER"));
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.setChildProcessModifier([] {
        const rlimit limit{kLimit, kLimit};
        ::setrlimit(RLIMIT_AS, &limit);
    });
    program.start(QStringLiteral(ONDRIVEL_PROGRAM),
                  {QStringLiteral(ONDRIVEL_DEMO_DIR "/demo.mp3"), QStringLiteral(ONDRIVEL_DEMO_DIR "/demo.mp3")});
    ASSERT_TRUE(program.waitForStarted(10000));
    // Playing: its stream is on the sink and not corked.
    bool playing = false;
    for (int i = 0; i < 300 && !playing && program.state() == QProcess::Running; ++i) {
        QTest::qWait(50);
        playing = pulse.pactl("list sink-inputs").find("Corked: no") != std::string::npos;
    }
    EXPECT_TRUE(playing) << "no stream playing on the private server";
    // The server's two pools of 64 MiB, and ours of 4 MiB mapped twice.
    EXPECT_LE(sharedPoolBytes(program.processId()), 140ll << 20);
    ASSERT_EQ(program.state(), QProcess::Running) << "status " << program.exitCode();
    ::kill(pid_t(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
}
