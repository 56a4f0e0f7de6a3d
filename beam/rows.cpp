#include "rows.h"

#include <algorithm>

void rowBand(int rows, int bands, int align, int b, int& first, int& end) {
    const int units = (rows + align - 1) / align;
    const int per = (units + bands - 1) / bands;
    first = std::min(rows, b * per * align);
    end = std::min(rows, (b + 1) * per * align);
}

int machineCores() { return std::max(1, static_cast<int>(std::thread::hardware_concurrency())); }

RowTeam::RowTeam(int threads) {
    for (int b = 1; b < threads; ++b) helpers.emplace_back([this, b] { serve(b); });
}

RowTeam::~RowTeam() {
    {
        std::lock_guard<std::mutex> hold(lock);
        quit = true;
    }
    wake.notify_all();
    for (std::thread& t : helpers) t.join();
}

void RowTeam::serve(int band) {
    long seen = 0;
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
        wake.wait(hold, [&] { return quit || round != seen; });
        if (quit) return;
        seen = round;
        const Work& fn = *work;
        int first, end;
        rowBand(rows, bands(), align, band, first, end);
        hold.unlock();
        if (first < end) fn(band, first, end);
        hold.lock();
        if (--busy == 0) finished.notify_one();
    }
}

void RowTeam::run(int count, int unit, const Work& fn) {
    if (helpers.empty()) {
        if (count > 0) fn(0, 0, count);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(lock);
        work = &fn;
        rows = count;
        align = std::max(unit, 1);
        busy = static_cast<int>(helpers.size());
        ++round;
    }
    wake.notify_all();
    int first, end;
    rowBand(count, bands(), std::max(unit, 1), 0, first, end);
    if (first < end) fn(0, first, end);
    std::unique_lock<std::mutex> hold(lock);
    finished.wait(hold, [&] { return busy == 0; });
}
