// A picture's rows worked on in bands at once by a few threads, the caller's among them.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Band b of `bands` over rows [0, rows): [first, end), each band but the last a whole number of
// `align` rows, so a 4:2:0 picture's chroma rows never straddle two bands.
void rowBand(int rows, int bands, int align, int b, int& first, int& end);

// The cores this machine has, at least 1.
int machineCores();

class RowTeam {
public:
    explicit RowTeam(int threads = 1);
    ~RowTeam();
    RowTeam(const RowTeam&) = delete;
    RowTeam& operator=(const RowTeam&) = delete;

    // A few bands a thread: a thread held up by the machine in the middle of a band holds up
    // the others for that band alone, as they take the rest.
    static constexpr int kBandsPerThread = 3;
    int bands() const { return helpers.empty() ? 1 : kBandsPerThread * (static_cast<int>(helpers.size()) + 1); }
    // fn(band, first, end) for each rowBand; returns when all are done.
    using Work = std::function<void(int band, int first, int end)>;
    void run(int rows, int align, const Work& fn);

private:
    void serve();
    void work(std::unique_lock<std::mutex>& hold, long now);

    std::vector<std::thread> helpers;
    std::mutex lock;
    std::condition_variable wake, finished;
    const Work* job = nullptr;
    int rows = 0, align = 1;
    long round = 0;
    int claimed = 0, done = 0;  // bands of this round
    bool quit = false;
};
