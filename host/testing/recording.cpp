/*
 * Records the game as a video, sent as raw pictures through a pipe to an encoder process, and a
 * WAV file beside it. The number of pictures taken, not real time, drives the game clock, so a
 * slow machine still records at an even rate. Pacing starts the recording when its first frame is
 * reached; after that each picture handed over moves the clock's next target on. A failure of the
 * encoder ends the recording, while a failure of the sound file only ends the sound. Ending closes
 * both outputs and waits for the encoder to finish.
 */
#include "host/testing/recording.h"

#include <SDL3/SDL.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "host/pace/pacing.h"
#include "host/common/strf.h"

extern char** environ;

namespace host {

namespace {

constexpr int SAMPLE_RATE = 44100;
constexpr int BYTES_PER_SAMPLE_FRAME = 4;  // 16-bit stereo
// The RIFF size field holds the sample bytes plus 36: a WAV file stops at 4 GiB.
constexpr uint32_t MOST_SOUND_BYTES = 0xFFFFFFFFu - 36;

// Lowest byte first, as WAV wants whatever the processor's own order: 44100 is stored as 44 AC 00
// 00 in hexadecimal.
void put32(std::vector<uint8_t>& out, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[at + size_t(i)] = uint8_t(v >> (8 * i));
}

void put16(std::vector<uint8_t>& out, size_t at, uint16_t v)
{
    out[at] = uint8_t(v);
    out[at + 1] = uint8_t(v >> 8);
}

// Writes all of `size` bytes, across short writes and signals; false with
// errno set when the pipe failed (EPIPE: the encoder has gone).
bool write_all(int fd, const uint8_t* bytes, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += n;
        size -= size_t(n);
    }
    return true;
}

uint64_t read_u64(const char* text, uint64_t otherwise)
{
    return text ? std::strtoull(text, nullptr, 10) : otherwise;
}

}  // namespace

int record_rate(const char* text)
{
    if (!text)
        return 60;
    long long value = 0;
    // Stopping once the value passes 1000 keeps a long row of digits from overflowing. "500" gives
    // 240, "60fps" gives 60, and text without leading digits gives 1.
    for (const char* p = text; *p >= '0' && *p <= '9' && value <= 1000; ++p)
        value = value * 10 + (*p - '0');
    return int(std::clamp<long long>(value, 1, 240));
}

RecordSwitches RecordSwitches::read(const std::function<const char*(const char*)>& get)
{
    RecordSwitches s;
    if (const char* folder = get("KX3_RECORD"))
        s.folder = folder;
    s.from = read_u64(get("KX3_RECORD_FROM"), 0);
    s.to = read_u64(get("KX3_RECORD_TO"), ~uint64_t(0));
    s.rate = record_rate(get("KX3_RECORD_HZ"));
    return s;
}

std::vector<uint8_t> wav_header(uint32_t sound_bytes)
{
    std::vector<uint8_t> h(44, 0);
    std::memcpy(h.data(), "RIFF", 4);
    // The size counts everything after this field: the header's other 36 bytes and the sound.
    put32(h, 4, sound_bytes + 36);
    std::memcpy(h.data() + 8, "WAVEfmt ", 8);
    put32(h, 16, 16);
    put16(h, 20, 1);
    put16(h, 22, 2);
    put32(h, 24, SAMPLE_RATE);
    // Bytes per second: 44100 x 4 = 176400.
    put32(h, 28, SAMPLE_RATE * BYTES_PER_SAMPLE_FRAME);
    put16(h, 32, BYTES_PER_SAMPLE_FRAME);
    put16(h, 34, 16);
    std::memcpy(h.data() + 36, "data", 4);
    put32(h, 40, sound_bytes);
    return h;
}

Recording::Recording(RecordSwitches s, Log log)
    : folder(std::move(s.folder)), start_frame(s.from), end_frame(s.to), rate(s.rate), log_(std::move(log))
{
    if (!on())
        return;
    // A folder that can't be made raises no error here; it shows when the files in it can't be
    // opened.
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
}

Recording::~Recording()
{
    end();
}

// Returns how many game frames this pass has to run, or -1 with the clock untouched when the
// recording doesn't set the pace.
int Recording::pace(GameClock& clock, uint64_t frame_count, bool frozen, uint64_t now_ns, int output_width,
                    int output_height)
{
    // A paused pass makes no frames due: the clock stands still as usual.
    if (!on() || ended || frozen)
        return -1;
    int due = 0;
    if (!started && frame_count < start_frame) {
        // Runs up to the start in steps of 8, so the start can be overshot: for frame 100, counts
        // of 96 and then 104 make the recording begin at 104, which start() stores as the new
        // `start_frame`.
        due = 8;
        clock.frames += uint64_t(due);
        clock.clock = double(clock.frames);
    } else {
        if (!started) {
            start(frame_count, clock.frames, output_width, output_height);
            if (!taking())
                return -1;
        }
        // Worked out from the totals each time, so rounding doesn't add up. Paused pictures are
        // taken off, as they moved no game time. At a rate of twice FRAME_RATE, from a count of
        // 100, the targets are 100.5, 101, 101.5, 102 and the frames due 0, 1, 0, 1.
        const double target =
            double(clock_at_start) + double(pictures - paused_pictures + 1) * FRAME_RATE / double(rate);
        const double whole = std::floor(target);
        // The limit keeps the conversion to int in range.
        due = whole > double(clock.frames) ? int(std::min(whole - double(clock.frames), 1e6)) : 0;
        clock.frames += uint64_t(due);
        clock.clock = std::max(target, double(clock.frames));
    }
    clock.origin_ns = now_ns;
    clock.frozen = false;
    return due;
}

void Recording::start(uint64_t frame_count, uint64_t clock_count, int output_width, int output_height)
{
    if (started || ended)
        return;
    // Set before anything can fail, because end() does nothing for a recording that hasn't
    // started.
    started = true;
    start_frame = frame_count;
    clock_at_start = clock_count;
    // Rounded down to even, which yuv420p needs as its colour samples cover 2 x 2 pixels: 1281
    // becomes 1280.
    width = std::max(output_width, 0) & ~1;
    height = std::max(output_height, 0) & ~1;
    log_(strf("record: from frame %llu, %dx%d\n", (unsigned long long)start_frame, width, height));
    if (width < 2 || height < 2) {
        log_("record: the window has no picture to record: the recording ends\n");
        end();
        return;
    }
    // A dead encoder makes the next write fail with EPIPE rather than end
    // the program with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    // Close-on-exec keeps the write end out of the encoder. If the encoder held a copy, it would
    // never see its input end, and stop_encoder would wait forever.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        log_(strf("record: no pipe for the encoder (%s): the recording ends\n", std::strerror(errno)));
        end();
        return;
    }
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::string fps = std::to_string(rate);
    const std::string out = folder + "/video.mp4";
    // Raw video has no header, so format, size and rate must be told and must match what picture()
    // writes. The array points into the strings above, which have to live until the spawn.
    const char* args[] = {encoder.c_str(), "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgba", "-s",
                          size.c_str(), "-r", fps.c_str(), "-i", "-", "-c:v", "libx264", "-preset", "slow", "-crf",
                          "12", "-pix_fmt", "yuv420p", out.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy made as standard input loses the close-on-exec flag and so survives into the
    // encoder.
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    pid_t pid = -1;
    // Returns the error number itself, which is why the message below doesn't use errno.
    const int failed = ::posix_spawnp(&pid, encoder.c_str(), &actions, nullptr, const_cast<char* const*>(args), environ);
    // The parent's read end is closed next: while it was open, writing to a dead encoder would
    // block on a full pipe instead of failing with EPIPE.
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    if (failed != 0) {
        ::close(fds[1]);
        log_(strf("record: couldn't start %s (%s): the recording ends\n", encoder.c_str(), std::strerror(failed)));
        end();
        return;
    }
    encoder_pid = pid;
    video_fd = fds[1];
    const std::string wav = folder + "/sound.wav";
    sound_file = std::fopen(wav.c_str(), "wb");
    if (sound_file)
        write_wav_header();
    else
        log_(strf("record: couldn't write %s (%s): recording without sound\n", wav.c_str(), std::strerror(errno)));
}

// Written once at the start to take up its 44 bytes and again when the sound stops, with the final
// size. The last seek puts the position back at the end for appending.
void Recording::write_wav_header()
{
    const std::vector<uint8_t> h = wav_header(sound_bytes);
    if (std::fseek(sound_file, 0, SEEK_SET) != 0 || std::fwrite(h.data(), 1, h.size(), sound_file) != h.size() ||
        std::fseek(sound_file, 0, SEEK_END) != 0)
        log_("record: couldn't write the sound file's header\n");
}

bool Recording::append_sound(const void* bytes, size_t size)
{
    if (!sound_file)
        return false;
    // Compared by subtraction, since adding `size` to the 32-bit count first could wrap. The count
    // never passes the limit, so the difference can't go below zero.
    if (size > MOST_SOUND_BYTES - sound_bytes) {
        stop_sound("the sound file is full (4 GiB)");
        return false;
    }
    if (std::fwrite(bytes, 1, size, sound_file) != size) {
        stop_sound("couldn't write the sound file");
        return false;
    }
    sound_bytes += uint32_t(size);
    return true;
}

// A null `why` is the normal end and logs nothing. Clearing the file pointer makes later sound
// calls do nothing while pictures go on.
void Recording::stop_sound(const char* why)
{
    if (!sound_file)
        return;
    if (why)
        log_(strf("record: %s: the sound stops here\n", why));
    write_wav_header();
    std::fclose(sound_file);
    sound_file = nullptr;
}

// `count` is in single samples, left and right counted apart. Sound handed over with the start
// frame's own count is left out.
void Recording::sound(const int16_t* samples, size_t count, uint64_t frame_count)
{
    if (!sound_file || frame_count <= start_frame || count == 0)
        return;
    append_sound(samples, count * sizeof(int16_t));
}

bool Recording::picture(const uint8_t* rgba, int w, int h, size_t pitch, bool paused)
{
    if (!taking())
        return false;
    const size_t row = size_t(width) * 4;
    const size_t size = row * size_t(height);
    const uint8_t* bytes = rgba;
    // A picture already laid out as the encoder reads it is written straight from the caller's
    // memory, spare rows at the bottom ignored. Any other is copied: at 1281 pixels wide the pitch
    // is at least 5124 bytes against a row of 5120.
    if (!rgba || w != width || h < height || pitch != row) {
        // Rows and columns the picture lacks go black: the encoder reads
        // fixed-size pictures, and one short picture would shift every later one.
        row_buffer_.assign(size, 0);
        const int rows = rgba ? std::min(h, height) : 0;
        const size_t take = size_t(std::clamp(w, 0, width)) * 4;
        for (int y = 0; y < rows; ++y)
            std::memcpy(row_buffer_.data() + size_t(y) * row, rgba + size_t(y) * pitch, take);
        bytes = row_buffer_.data();
    }
    if (!write_all(video_fd, bytes, size)) {
        log_(strf("record: the encoder stopped taking pictures (%s): the recording ends\n", std::strerror(errno)));
        end();
        return false;
    }
    // Counted only once wholly written, as pace() takes the game's time from this.
    ++pictures;
    if (paused) {
        ++paused_pictures;
        // Silence for the pictures of a paused game keeps the sound in step;
        // counted in total so no rounding drifts.
        const uint64_t total = paused_pictures * SAMPLE_RATE / uint64_t(rate);
        // At 240 pictures a second one picture is worth 183.75 sample frames: the totals run 183,
        // 367, 551, 735, so four pictures come out exact.
        if (sound_file && total > silent_frames) {
            const std::vector<uint8_t> zeros(size_t(total - silent_frames) * BYTES_PER_SAMPLE_FRAME, 0);
            if (append_sound(zeros.data(), zeros.size()))
                silent_frames = total;
        }
    }
    // Every ten seconds of recorded time, which is every 600 pictures at a rate of 60.
    if (pictures % (10 * uint64_t(rate)) == 0)
        log_(strf("record: %.0f s\n", double(pictures) / rate));
    return true;
}

void Recording::stop_encoder()
{
    // Closing the pipe must come before the wait: it is the end of input that makes the encoder
    // finish its file and exit.
    if (video_fd >= 0)
        ::close(video_fd);
    video_fd = -1;
    if (encoder_pid <= 0)
        return;
    int status = 0;
    pid_t got = -1;
    do
        got = ::waitpid(encoder_pid, &status, 0);
    while (got < 0 && errno == EINTR);
    if (got == encoder_pid && WIFEXITED(status) && WEXITSTATUS(status) != 0)
        log_(strf("record: the encoder ended with status %d\n", WEXITSTATUS(status)));
    else if (got == encoder_pid && WIFSIGNALED(status))
        log_(strf("record: the encoder ended by signal %d\n", WTERMSIG(status)));
    // With the process collected, a second call finds nothing to wait for.
    encoder_pid = -1;
}

// May be called at any time and more than once. Before a start it changes nothing, so a recording
// can still begin later; after the first end it does nothing, which lets the destructor call it
// regardless.
void Recording::end()
{
    if (ended || !started) {
        ended = ended || started;
        return;
    }
    stop_encoder();
    stop_sound(nullptr);
    log_(strf("record: %llu pictures, %.1f s, to %s\n", (unsigned long long)pictures, double(pictures) / rate,
              folder.c_str()));
    started = false;
    ended = true;
}

void record_window(Recording& recording, SDL_Renderer* renderer, bool paused)
{
    if (!recording.taking())
        return;
    // Reads what has been drawn so far, so it belongs after the drawing and before the present.
    // The surface is the caller's to destroy.
    SDL_Surface* read = SDL_RenderReadPixels(renderer, nullptr);
    if (!read) {
        // A picture that could not be read goes black, so the recording's
        // time still moves on.
        recording.picture(nullptr, 0, 0, 0, paused);
        return;
    }
    // RGBA32 names the byte order in memory, red first on any processor, which matches the "rgba"
    // told to the encoder.
    SDL_Surface* rgba = read->format == SDL_PIXELFORMAT_RGBA32 ? read : SDL_ConvertSurface(read, SDL_PIXELFORMAT_RGBA32);
    if (rgba)
        recording.picture(static_cast<const uint8_t*>(rgba->pixels), rgba->w, rgba->h, size_t(rgba->pitch), paused);
    else
        recording.picture(nullptr, 0, 0, 0, paused);
    // Without a conversion both pointers name one surface, which must be destroyed only once.
    if (rgba && rgba != read)
        SDL_DestroySurface(rgba);
    SDL_DestroySurface(read);
}

}  // namespace host
