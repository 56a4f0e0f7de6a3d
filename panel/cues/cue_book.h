// The performer's cues and MIDI bindings, as kept in the cues file. Plain data and free
// functions; the file itself is read and written by cues_file.h.
#pragma once

#include "panel/midi/bindings.h"
#include "panel/tempo/lfo.h"
#include "panel/listen/follow.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace panel {

// Which cue this is while the panel runs, whatever its number becomes; not kept in the file.
using CueId = std::uint64_t;
CueId newCueId();

struct Cue {
    std::string name;                     // may be empty
    std::map<std::string, float> values;  // by input name, announced now or not
    std::map<std::string, tempo::Lfo> lfos;  // the LFOs that ran, about the values as centres
    std::map<std::string, hearing::Follower> followers;  // likewise the followers
    CueId id = newCueId();
};

struct CueBook {
    std::vector<Cue> cues;           // cue N is cues[N - 1]
    Bindings bindings;
    std::optional<ProgramSource> program;  // none: Program Change from any port
    double fadeSeconds = 0;
    // Absent from files written before the tempo came: read as they are.
    std::optional<double> bpm;  // the page's tempo
    bool fadeInBeats = false;   // the fade's number counts beats
    std::optional<std::string> clockPort;  // where MIDI clock is followed from; none: any port
    bool operator==(const CueBook& o) const;
};

// The file's text: two-space indented JSON a person can edit.
std::string cueBookJson(const CueBook& book);

// Reads a file's text; on failure error says what is wrong (for JSON, at which line and column).
std::optional<CueBook> parseCueBook(std::string_view text, std::string& error);

// Stores the values as the next cue; false when the book is full.
bool saveCue(CueBook& book, const std::map<std::string, float>& values,
             const std::map<std::string, tempo::Lfo>& lfos = {},
             const std::map<std::string, hearing::Follower>& followers = {});
// Cue n, counted from 1; nullptr when there is none.
const Cue* cueAt(const CueBook& book, int n);
// The number of the cue with this id now; 0 when it was deleted.
int cueNumberOf(const CueBook& book, CueId id);
// A book read again after a hand edit: each of its cues that equals one read before (in order,
// each old one used once) takes that one's id, so what was asked of it still finds it.
void keepIds(const CueBook& before, CueBook& after);
// A hand edit read while the panel held its own tempo keys, perhaps not yet written: a key the
// edit set anew is the edit's, and changed tells the tempo side; a key it left (or took out) is
// the panel's, and unwritten says the file still lacks it.
struct TempoKeys {
    bool bpm = false, fadeUnit = false, clock = false;
};
struct HandEdit {
    TempoKeys changed;
    bool unwritten = false;
};
// before: the file as the panel last read or wrote it; panel: the panel's book; edited: the file
// now, given the panel's keys where the edit left them.
HandEdit mergeTempoKeys(const CueBook& before, const CueBook& panel, CueBook& edited);
bool renameCue(CueBook& book, int n, std::string name);
bool deleteCue(CueBook& book, int n);

// The book's bindings, as bindings.h edits them.
inline void bind(CueBook& book, Binding binding) { bind(book.bindings, std::move(binding)); }
inline bool forget(CueBook& book, const std::string& input) { return forget(book.bindings, input); }
inline const Binding* bindingOf(const CueBook& book, const std::string& input) {
    return bindingOf(book.bindings, input);
}

// A cue's button: "cue 2" or "cue 2 star".
std::string cueLabel(const CueBook& book, int n);

} // namespace panel
