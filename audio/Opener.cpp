// One opener thread per element opened waits for the mix's rate, opens the
// file, checks it is a regular file, reads the MP3's header
// (Mp3Stream::open) or the whole song (MIDI, bounded by MidiFile's limits)
// and, for a song, waits for the SoundFont's load. Its waits end at the
// open's deadline; a read still held then is left to it, and its result
// dropped. Memory that runs out meanwhile fails the open
// (MCIERR_OUT_OF_MEMORY), as does a SoundFont that could not load for lack
// of it. It shares its result with the UI thread under the open's lock and
// keeps the core alive: nobody joins it.
#include "audio/EngineCore.h"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace audio {

using namespace platform;

namespace {

// Opens an element for reading; regular files only (a FIFO would block).
MciError openFile(const std::string &path, int &fd)
{
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG || errno == ELOOP) ? MCIERR_FILE_NOT_FOUND
                                                                                                : MCIERR_FILE_READ;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        fd = -1;
        return MCIERR_FILE_READ;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return MCI_OK;
}

} // namespace

// An opener thread: everything an open reads or waits for, away from the
// UI thread, each wait bounded by the open's one deadline. A result that
// comes after it is dropped with the opener's share of the job.
void Engine::Core::open(const std::shared_ptr<Core> &core, const std::shared_ptr<Opening> &job)
{
    const role::As opener(role::Opener);
    std::unique_ptr<Mp3Stream> mp3;
    std::unique_ptr<MidiSong> song;
    MciError err = MCI_OK;
    const int rate = core->waitRate(job->deadline);
    if (!rate)
        err = MCIERR_OPEN_TIMEOUT;
    try {
        if (!err) {
            const Reading reading(*core); // a stalled share holds this thread here
            if (core->options.beforeRead)
                core->options.beforeRead(job->path);
            int fd = -1;
            err = openFile(job->path, fd);
            if (!err && job->sequencer)
                err = readSong(fd, rate, song);
            else if (!err)
                err = Mp3Stream::open(fd, rate, mp3);
        }
    } catch (const std::bad_alloc &) { // the song's events, the decoder's buffers
        mp3.reset();
        song.reset();
        err = MCIERR_OUT_OF_MEMORY;
    }
    if (!err && job->sequencer)
        core->wantSongs();
    if (!err && job->sequencer && !core->synth.waitLoaded(job->deadline))
        err = core->synth.loading() ? MCIERR_OPEN_TIMEOUT : core->synth.failure();
    {
        std::lock_guard<std::mutex> lock(job->mutex);
        job->error = err;
        job->rate = rate;
        job->mp3 = std::move(mp3);
        job->song = std::move(song);
        job->done = true;
    }
    core->threadEnds();
}

} // namespace audio
