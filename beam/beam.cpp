#include "beam.h"

// Placeholder so the tree builds; the renderer's work fills it in.
BeamScreen makeBeamScreen(int size) {
    BeamScreen s;
    s.size = size;
    s.energy.assign(static_cast<std::size_t>(size) * static_cast<std::size_t>(size), 0.f);
    return s;
}
void drawBeam(BeamScreen&, const float*, std::size_t, int, BeamPoint*) {}
void fadeBeam(BeamScreen&, float) {}
void beamToRgb(const BeamScreen&, float, bool, std::vector<std::uint8_t>&) {}
