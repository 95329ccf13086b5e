// The window title: the edition, the render scale in use and the picture's
// shape; with the frame_timings setting on (F9), every 2 s the frames and
// pictures a second and the main thread's time for each over those 2 s
// instead, written to the log as well. Main thread only.
#pragma once
#include <cstdint>
#include <string>

namespace host {

// "TITLE  2x  57.5 frames/s  60.0 pictures/s  game 3.21 ms/frame  picture
// 4.56 ms" (two blanks between the parts).
std::string timings_title(const char* title, int scale, double frames_per_s, double pictures_per_s,
                          double frame_ms, double picture_ms);

class WindowTitle {
public:
    // A frame finished, a picture drawn: their main-thread time in ms.
    void frame(double ms)
    {
        ++frames_;
        frame_ms_ += ms;
    }
    void picture(double ms)
    {
        ++pictures_;
        picture_ms_ += ms;
    }

    // F9: the title is set again at its next text, and the counters start
    // again from `now_ns`.
    void forget(uint64_t now_ns);

    struct Facts {
        const char* title = "";
        int scale = 1;
        int shape = 0;
        double aspect = 4.0 / 3.0;
        bool timings = false;  // the frame_timings setting
    };
    // The text to give the window in this pass, or empty for none; with
    // timings on, `log` is set: the text goes to the log too.
    std::string step(uint64_t now_ns, const Facts& facts, bool& log);

private:
    std::string shown_;
    uint64_t since_ns_ = 0;  // 0: not started
    uint64_t frames_ = 0, pictures_ = 0;
    double frame_ms_ = 0, picture_ms_ = 0;
};

}  // namespace host
