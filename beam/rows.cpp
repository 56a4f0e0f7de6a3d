/*
 * Splits rows into bands and runs them on the helpers and the calling thread. run posts a job
 * under the lock and raises the round, which wakes the helpers; everyone then claims bands in work
 * until none is left, and run returns once all are done.
 */
#include "beam/rows.h"

#include <algorithm>

// Both divisions round up: 10 rows in 3 bands aligned to 2 give 5 units, 2 a band, so 0-4, 4-8,
// 8-10. With few rows the last bands come out empty.
void rowBand(int rows, int bands, int align, int b, int& first, int& end) {
    const int units = (rows + align - 1) / align;
    const int per = (units + bands - 1) / bands;
    first = std::min(rows, b * per * align);
    end = std::min(rows, (b + 1) * per * align);
}

int machineCores() { return std::max(1, static_cast<int>(std::thread::hardware_concurrency())); }

RowTeam::RowTeam(int threads) {
    for (int b = 1; b < threads; ++b) helpers.emplace_back([this] { serve(); });
}

RowTeam::~RowTeam() {
    {
        std::lock_guard<std::mutex> hold(lock);
        quit = true;
    }
    wake.notify_all();
    for (std::thread& t : helpers) t.join();
}

// Bands are claimed, not dealt: on a busy machine a thread that is not running yet leaves its
// band to whoever is, and the caller never waits for a helper to be scheduled.
void RowTeam::work(std::unique_lock<std::mutex>& hold, long now) {
    // A helper waking late finds the round moved on or every band claimed, and leaves job alone.
    while (round == now && claimed < bands()) {
        const int band = claimed++;
        const Work& fn = *job;
        int first, end;
        rowBand(rows, bands(), align, band, first, end);
        hold.unlock();
        if (first < end) fn(band, first, end);
        hold.lock();
        if (++done == bands()) finished.notify_all();
    }
}

void RowTeam::serve() {
    long seen = 0;
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
        wake.wait(hold, [&] { return quit || round != seen; });
        if (quit) return;
        seen = round;
        work(hold, seen);
    }
}

void RowTeam::run(int count, int unit, const Work& fn) {
    if (helpers.empty()) {
        if (count > 0) fn(0, 0, count);
        return;
    }
    std::unique_lock<std::mutex> hold(lock);
    job = &fn;
    rows = count;
    align = std::max(unit, 1);
    claimed = done = 0;
    const long now = ++round;
    wake.notify_all();
    work(hold, now);
    // job points at the caller's fn, so run must outlast every band.
    finished.wait(hold, [&] { return done == bands(); });
}
