// Recording a test run (KX3_RECORD): every picture the window shows goes as
// raw RGBA through a pipe to an ffmpeg encoder that writes "video.mp4", and
// the game's sound goes to "sound.wav" in the same folder. While it records,
// the game is paced by pictures instead of the clock, so every picture
// stands for 1/rate s of game time however slowly the encoder runs.
//
// The encoder is an outside program: a missing one, one that dies or one
// whose pipe fails ends the recording with a log line, and the game runs on
// by its own clock. The pipe's broken-pipe signal is ignored so a dead
// encoder cannot end the program.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

struct SDL_Renderer;

namespace host {

class GameClock;

// KX3_RECORD_HZ: the leading decimal digits (0 without any), held to 1..240;
// null (unset) gives 60.
int record_rate(const char* text);

struct RecordSwitches {
    std::string folder;                  // KX3_RECORD; empty: no recording
    uint64_t from = 0;                   // KX3_RECORD_FROM
    uint64_t to = ~uint64_t(0);          // KX3_RECORD_TO
    int rate = 60;                       // KX3_RECORD_HZ after clamping
    // Reads the four variables through `get` (getenv by default).
    static RecordSwitches read(const std::function<const char*(const char*)>& get);
};

// The 44-byte header of a 44,100 Hz stereo 16-bit WAV file holding
// `sound_bytes` bytes of samples.
std::vector<uint8_t> wav_header(uint32_t sound_bytes);

class Recording {
public:
    using Log = std::function<void(const std::string&)>;

    // Creates the folder (and its parents; errors ignored) when one is named.
    Recording(RecordSwitches switches, Log log);
    ~Recording();
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    // The program started as the encoder; "ffmpeg" from the search path.
    std::string encoder = "ffmpeg";

    bool on() const { return !folder.empty(); }
    // Runs the game ahead to the start frame: the pass draws sparsely.
    bool waiting(uint64_t frame_count) const { return on() && !started && frame_count < start_frame; }
    // Pictures are being taken: every pass draws.
    bool taking() const { return started && video_fd >= 0; }

    // The pacing step: the frames this pass runs while the recording paces
    // the game (8 a pass until the start frame, then by pictures), with the
    // clock's count moved on to match; -1 when the clock paces as usual.
    // Starts the recording in the first pass that reaches the start frame,
    // at the render output's size (`output_width` x `output_height`).
    int pace(GameClock& clock, uint64_t frame_count, bool frozen, uint64_t now_ns, int output_width,
             int output_height);

    // Starts the encoder and the WAV file. Fails (logs, no pipe) when the
    // encoder cannot be started.
    void start(uint64_t frame_count, uint64_t clock_count, int output_width, int output_height);

    // A finished frame's samples (16-bit stereo), before they go to the audio stream.
    void sound(const int16_t* samples, size_t count, uint64_t frame_count);

    // One picture of `width` x `height` RGBA pixels, rows `pitch` bytes
    // apart. Rows and columns the picture lacks are sent black, so the
    // encoder's stream never loses its picture boundaries. Returns false when
    // the encoder is gone (the recording has then ended).
    bool picture(const uint8_t* rgba, int width, int height, size_t pitch, bool paused);

    // Whether the run should end now: started and the end frame reached.
    bool at_end(uint64_t frame_count) const { return started && frame_count >= end_frame; }

    // Closes the pipe and waits for the encoder, writes the WAV's sizes,
    // logs the summary. Called by the shut-down; harmless twice.
    void end();

    std::string folder;
    uint64_t paused_pictures = 0;
    uint64_t start_frame = 0;
    uint64_t end_frame = ~uint64_t(0);
    uint64_t pictures = 0;
    uint64_t clock_at_start = 0;
    bool started = false;
    bool ended = false;  // ended (or failed): never starts again
    int video_fd = -1;        // the encoder's standard input
    pid_t encoder_pid = -1;
    std::FILE* sound_file = nullptr;
    uint32_t sound_bytes = 0;
    uint64_t silent_frames = 0;  // sample frames of silence written for paused pictures
    int width = 0, height = 0;
    int rate = 60;

private:
    void write_wav_header();
    void stop_encoder();
    void stop_sound(const char* why);
    bool append_sound(const void* bytes, size_t size);

    Log log_;
    std::vector<uint8_t> row_buffer_;
};

// The drawing step's picture: reads the renderer's target back (menus and
// overlays included) and hands it to the recording.
void record_window(Recording& recording, SDL_Renderer* renderer, bool paused);

}  // namespace host
