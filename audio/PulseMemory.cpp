#include "audio/PulseMemory.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <sys/mman.h>
#include <unistd.h>

namespace audio {

namespace {

bool readable(const std::string &path)
{
    return ::access(path.c_str(), R_OK) == 0;
}

std::optional<std::string> variable(const char *name)
{
    const char *value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

// The first file libpulse opens, as its pa_open_config_file looks: the
// variable's file alone when set; else the user's (in $PULSE_CONFIG_PATH,
// or ~/.pulse, then ~/.config/pulse) and, only when none is there, the
// system's.
std::optional<std::string> mainFile(const PulseConfigPlaces &places)
{
    if (places.clientConfig)
        return places.clientConfig;
    std::vector<std::string> user;
    if (places.configPath)
        user.push_back(*places.configPath + "/client.conf");
    else if (!places.home.empty())
        user = {places.home + "/.pulse/client.conf", places.home + "/.config/pulse/client.conf"};
    for (const std::string &path : user)
        if (readable(path))
            return path;
    if (!user.empty() && errno != ENOENT)
        return std::nullopt; // the last one is there but unreadable: libpulse reads no file at all
    if (readable(places.global))
        return places.global;
    return std::nullopt;
}

} // namespace

PulseConfigPlaces PulseConfigPlaces::ofProcess()
{
    PulseConfigPlaces places;
    places.clientConfig = variable("PULSE_CLIENTCONFIG");
    places.configPath = variable("PULSE_CONFIG_PATH");
    if (const auto home = variable("HOME"))
        places.home = *home;
    else if (const passwd *pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        places.home = pw->pw_dir;
    return places;
}

std::vector<std::string> pulseConfigFiles(const PulseConfigPlaces &places)
{
    const std::optional<std::string> main = mainFile(places);
    if (!main)
        return {};
    std::vector<std::string> files{*main};
    std::vector<std::string> more;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(*main + ".d", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 5 && name.ends_with(".conf"))
            more.push_back(name);
    }
    std::sort(more.begin(), more.end()); // libpulse's alphasort, in the C locale it runs in here
    for (const std::string &name : more)
        files.push_back(*main + ".d/" + name);
    return files;
}

std::string boundedPulseConfig(const std::vector<std::string> &files)
{
    std::string text = "shm-size-bytes = " + std::to_string(kPulsePoolBytes) + "\n";
    for (const std::string &file : files) {
        // libpulse cuts a line at '#' or ';' and trims blanks around the name.
        if (file.empty() || file.front() != '/' || file.find_first_of("\n\r#;") != std::string::npos
            || file.back() == ' ' || file.back() == '\t')
            return {};
        text += ".include " + file + "\n";
    }
    return text;
}

bool boundPulsePools()
{
    const std::string text = boundedPulseConfig(pulseConfigFiles(PulseConfigPlaces::ofProcess()));
    if (text.empty())
        return false;
    const int fd = ::memfd_create("ondrivel-pulse-client.conf", MFD_CLOEXEC);
    if (fd < 0)
        return false;
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        done += std::size_t(n);
    }
    // libpulse opens it by name, from offset 0; the descriptor is never
    // closed, so the name holds for every context to come. Named by the
    // process's number, not /proc/self: a child inheriting the variable
    // (a tool run through popen) reads the same file, where its own
    // descriptor of that number could be anything, a pipe that never ends.
    const std::string name = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd);
    if (!readable(name)) {
        ::close(fd);
        return false;
    }
    return ::setenv("PULSE_CLIENTCONFIG", name.c_str(), 1) == 0;
}

} // namespace audio
