// The cues file: read back as written, replaced whole, and a broken one told and left alone.
#include "panel/cues/cue_book.h"
#include "panel/cues/cues_file.h"
#include "panel/tempo/tempo_constants.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Checks reading, writing and editing of the cue book, partly on disk and partly in memory. The
// disk tests work in a temporary directory of their own: they write a book or raw text, read it
// back, and compare the book by value or the file by its bytes. sample() supplies the filled book
// that many of them start from. The in-memory tests cover edits, the text form without a file, the
// matching of cue ids after a hand edit, and the merge of tempo keys. Failures are expected as a
// false or empty result with the reason in the error string.
struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp writes the chosen name over the six X's, so this has to be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/zefo-cues-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    // Runs on an early return from a failed ASSERT too. It needs write permission on the
    // directory, so a test that takes that away must give it back first.
    ~TempDir() { fs::remove_all(path); }
};

// Binary mode keeps the bytes as they are, so two results can be compared for an exact match. A
// file that cannot be opened gives an empty string.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces what the file held. The stream is a temporary, closed at the end of the statement, so
// the text can be read back by the next one.
void spit(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Tests compare a loaded book with a fresh call of this, so two calls must give equal books. It
// holds two cues, the second one named, two bindings and a program source.
panel::CueBook sample() {
    panel::CueBook book;
    book.fadeSeconds = 2.5;
    // 0.1f is no short double: it must come back as the very float.
    panel::saveCue(book, {{"zefo_param1", 0.1f}, {"zefo_param2", -0.4f}, {"gone_input", 1.0f / 3}});
    panel::saveCue(book, {{"zefo_param1", 1.5f}});
    // Cue numbers start at 1, so this names the second cue. The quotes must be escaped in JSON,
    // and the star lies outside ASCII.
    panel::renameCue(book, 2, "star \"\u2605\"");
    panel::bind(book, {"zefo_param1", "jack:knobs:out", 1, 7});
    // Channel 16 and controller 0 sit at the ends of the accepted ranges, 1 to 16 and 0 to 127.
    panel::bind(book, {"zefo_param2", "alsa:nanoKONTROL2:port", 16, 0});
    book.program = panel::ProgramSource{"alsa:nanoKONTROL2:port", 10};
    return book;
}

} // namespace

TEST(CuesFile, RoundTripKeepsEveryCueBindingAndUnknownInput) {
    TempDir dir;
    // Neither "deep" nor "er" exists yet, so the write has to make both directories before the
    // file.
    const std::string path = (dir.path / "deep" / "er" / "cues.json").string();
    std::string error;
    ASSERT_TRUE(panel::writeCueBook(path, sample(), error)) << error;
    const auto back = panel::loadCueBook(path, error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(*back, sample());
    // Compared exactly, not within a tolerance: a decimal written with too few digits would come
    // back as a neighbouring float and fail here.
    EXPECT_EQ(back->cues[0].values.at("zefo_param1"), 0.1f);
    EXPECT_EQ(back->cues[0].values.at("gone_input"), 1.0f / 3);
    EXPECT_EQ(panel::cueLabel(*back, 2), "cue 2 star \"\u2605\"");
    // A person reads it: the short decimals, one key a line.
    EXPECT_NE(slurp(path).find("\"zefo_param1\": 0.1,"), std::string::npos) << slurp(path);
    EXPECT_FALSE(fs::exists(path + ".new"));
}

TEST(CuesFile, MissingIsEmptyAndTheDefaultFollowsXdg) {
    TempDir dir;
    std::string error;
    // A missing file is a normal start: the result holds an empty book, whereas a broken file
    // gives no book at all.
    const auto book = panel::loadCueBook((dir.path / "none.json").string(), error);
    ASSERT_TRUE(book);
    EXPECT_TRUE(book->cues.empty());
    ::setenv("XDG_CONFIG_HOME", "/x/conf", 1);
    EXPECT_EQ(panel::defaultCuesPath(), "/x/conf/zefo/cues.json");
    ::setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored, as XDG asks
    ::setenv("HOME", "/home/p", 1);
    EXPECT_EQ(panel::defaultCuesPath(), "/home/p/.config/zefo/cues.json");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(panel::defaultCuesPath(), "/home/p/.config/zefo/cues.json");
}

TEST(CuesFile, AWriteReplacesTheFileWholeAndAFailedOneLeavesIt) {
    TempDir dir;
    const fs::path path = dir.path / "cues.json";
    std::string error;
    ASSERT_TRUE(panel::writeCueBook(path.string(), sample(), error));
    // Another name for the old file still reads it whole: the new one came by rename, not by
    // writing into it.
    const fs::path old = dir.path / "old.json";
    fs::create_hard_link(path, old);
    const std::string before = slurp(path);
    panel::CueBook changed = sample();
    // The sample has two cues, so dropping one makes the second write differ from the first; with
    // equal texts the checks below could not tell a replaced file from an untouched one.
    panel::deleteCue(changed, 1);
    ASSERT_TRUE(panel::writeCueBook(path.string(), changed, error));
    EXPECT_EQ(slurp(old), before);
    EXPECT_NE(slurp(path), before);
    // The file beside it cannot be made: the file stays as it was.
    if (::geteuid() != 0) {
        const std::string now = slurp(path);
        // Without write permission on the directory no file can be created or renamed in it,
        // though cues.json itself could still be opened for writing. A fallback to writing in
        // place would therefore show up as a changed text. Root is not held by these bits, hence
        // the check of the user id.
        fs::permissions(dir.path, fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_FALSE(panel::writeCueBook(path.string(), sample(), error));
        fs::permissions(dir.path, fs::perms::owner_all);
        EXPECT_NE(error.find(path.string()), std::string::npos) << error;
        EXPECT_EQ(slurp(path), now);
    }
}

// A person's dotfiles often keep the file elsewhere behind a link, and private: a save goes
// through the link and keeps the file's mode.
TEST(CuesFile, AWriteGoesThroughASymlinkAndKeepsTheMode) {
    TempDir dir;
    const fs::path real = dir.path / "dotfiles" / "cues.json";
    const fs::path link = dir.path / "cues.json";
    std::string error;
    ASSERT_TRUE(panel::writeCueBook(real.string(), sample(), error)) << error;
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write);
    // The target is relative, so it is resolved from the link's directory, not from the directory
    // the test runs in.
    fs::create_symlink("dotfiles/cues.json", link);
    panel::CueBook changed = sample();
    panel::deleteCue(changed, 1);
    ASSERT_TRUE(panel::writeCueBook(link.string(), changed, error)) << error;
    // A rename onto the link's own name would turn it into a plain file and leave the real one
    // with the old two cues.
    EXPECT_TRUE(fs::is_symlink(link));
    const auto back = panel::loadCueBook(real.string(), error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(*back, changed);
    // status follows links and the mask drops bits beyond the nine permission bits. The
    // replacement has to be given the mode of the file it replaces.
    EXPECT_EQ(fs::status(real).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(fs::exists(real.string() + ".new"));
    EXPECT_FALSE(fs::exists(link.string() + ".new"));
}

// A number JSON holds but a float does not would come back as infinity, be written as null,
// and the next start would refuse the file the panel itself wrote.
TEST(CuesFile, AValueNoFloatHoldsIsRefusedSoASaveReadsBack) {
    // The largest float is about 3.4e38, so both numbers fit a double but not a float, one on each
    // side of zero.
    for (const char* v : {"1e39", "-1e300"}) {
        std::string error;
        const std::string text = std::string("{\"cues\": [{\"values\": {\"a\": ") + v + "}}]}";
        const auto book = panel::parseCueBook(text, error);
        EXPECT_FALSE(book) << v;
        EXPECT_NE(error.find("cue 1: the value of a is out of range"), std::string::npos) << error;
        // Entered only if the parse wrongly succeeded; it then shows whether the book's own text
        // could be read again.
        if (book) {
            EXPECT_TRUE(panel::parseCueBook(panel::cueBookJson(*book), error)) << error;
        }
    }
    std::string error;
    // Too small is not out of range: 1e-50 lies below the smallest float above zero, about
    // 1.4e-45, so it rounds to 0 and is accepted.
    const auto tiny = panel::parseCueBook("{\"cues\": [{\"values\": {\"a\": 1e-50}}]}", error);
    ASSERT_TRUE(tiny) << error;
    EXPECT_EQ(tiny->cues[0].values.at("a"), 0.0f);
}

TEST(CuesFile, ABrokenFileIsNamedWithWhatIsWrongAndLeftAlone) {
    TempDir dir;
    const fs::path path = dir.path / "cues.json";
    const struct {
        const char* text;
        const char* said;
    } cases[] = {
        {"{\n  \"cues\": [\n    {\"values\": {\"a\": 1,}}\n  ]\n}\n", "line 3, column 24"},
        {"{\"cues\": [", "line 1, column 10"},
        {"", "line 1, column 1"},
        {"[1, 2]", "not a JSON object"},
        {"{\"cues\": {}}", "\"cues\" is not a list"},
        {"{\"cues\": [{\"values\": {\"a\": \"x\"}}]}", "cue 1: the value of a is not a number"},
        {"{\"cues\": [{\"name\": 3, \"values\": {}}]}", "cue 1: the name is not a string"},
        {"{\"midi\": [{\"input\": \"a\", \"port\": \"p\", \"channel\": 0, \"controller\": 1}]}",
         "binding 1: \"channel\" must be 1 to 16"},
        {"{\"midi\": [{\"input\": \"a\", \"port\": \"p\", \"channel\": 1, \"controller\": 128}]}",
         "binding 1: \"controller\" must be 0 to 127"},
        {"{\"fade\": \"slow\"}", "\"fade\" is not a number"},
        {"{\"program\": {\"port\": \"p\", \"channel\": 17}}", "\"program\" must be"},
        {"{\"program\": \"p\"}", "\"program\" must be"},
        {"{\"clock\": \"p\"}", "\"clock\" must be"},
        {"{\"clock\": {\"port\": 3}}", "\"clock\" must be"},
    };
    for (const auto& c : cases) {
        spit(path, c.text);
        std::string error;
        EXPECT_FALSE(panel::loadCueBook(path.string(), error)) << c.text;
        // rfind with position 0 can match only at the start, so this asks that the message begin
        // with the path.
        EXPECT_EQ(error.rfind(path.string() + ": ", 0), 0u) << error;
        EXPECT_NE(error.find(c.said), std::string::npos) << error;
        // The message must stay on one line even when the broken text spans several.
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_EQ(slurp(path), c.text);
    }
}

TEST(CueBook, CuesAndBindingsAreEdited) {
    panel::CueBook book = sample();
    EXPECT_EQ(panel::cueLabel(book, 1), "cue 1");
    // The sample has cues 1 and 2, so there is no third to rename.
    EXPECT_FALSE(panel::renameCue(book, 3, "x"));
    EXPECT_FALSE(panel::renameCue(book, 1, std::string(65, 'x')));
    EXPECT_TRUE(panel::deleteCue(book, 1));
    // A cue's number is its place in the list: with the first deleted, the named second cue
    // becomes cue 1.
    EXPECT_EQ(panel::cueLabel(book, 1).rfind("cue 1 star", 0), 0u);
    EXPECT_EQ(panel::cueAt(book, 2), nullptr);
    // Numbers start at 1, so 0 finds nothing, just like a number past the end.
    EXPECT_EQ(panel::cueAt(book, 0), nullptr);
    // Binding again replaces; forgetting removes; others stay.
    panel::bind(book, {"zefo_param1", "jack:other", 3, 74});
    ASSERT_NE(panel::bindingOf(book, "zefo_param1"), nullptr);
    EXPECT_EQ(panel::bindingText(*panel::bindingOf(book, "zefo_param1")), "CC 74 ch 3 \u00b7 jack:other");
    // Still the sample's two: the new binding took the place of the old one for the same input.
    EXPECT_EQ(book.bindings.size(), 2u);
    EXPECT_TRUE(panel::forget(book, "zefo_param1"));
    // The return value tells whether there was a binding to remove.
    EXPECT_FALSE(panel::forget(book, "zefo_param1"));
    EXPECT_EQ(panel::bindingOf(book, "zefo_param1"), nullptr);
    EXPECT_NE(panel::bindingOf(book, "zefo_param2"), nullptr);
}

TEST(CuesFile, TheTempoAndACuesLfosReadBackAndAnOlderFileReadsAsItIs) {
    panel::CueBook book;
    book.bpm = 128;
    book.fadeInBeats = true;
    book.clockPort = "jack:clock:out";
    tempo::Lfo lfo;
    lfo.shape = tempo::Shape::Triangle;
    lfo.beats = 4;
    lfo.depth = 0.25;
    hearing::Follower follower;
    follower.band = hearing::Band::Low;
    follower.amount = -0.75;
    follower.releaseMs = 80;
    // zefo_param3 has a follower but no stored value, so followers must be kept apart from the
    // values map.
    ASSERT_TRUE(panel::saveCue(book, {{"zefo_param2", 0.5f}}, {{"zefo_param2", lfo}}, {{"zefo_param3", follower}}));
    std::string error;
    const auto back = panel::parseCueBook(panel::cueBookJson(book), error);
    ASSERT_TRUE(back) << error;
    EXPECT_TRUE(*back == book);
    EXPECT_EQ(back->cues[0].lfos.at("zefo_param2").shape, tempo::Shape::Triangle);
    EXPECT_EQ(back->cues[0].followers.at("zefo_param3").band, hearing::Band::Low);
    EXPECT_EQ(back->cues[0].followers.at("zefo_param3").amount, -0.75);
    EXPECT_EQ(back->cues[0].followers.at("zefo_param3").releaseMs, 80);
    // A follower changed is another cue.
    panel::CueBook other = book;
    other.cues[0].followers["zefo_param3"].attackMs = 1;
    EXPECT_FALSE(other == book);

    // None of the tempo keys are present. An absent tempo stays unset and is not filled with a
    // default, so a caller can tell the two apart.
    const auto old = panel::parseCueBook("{\"fade\": 1, \"cues\": [{\"values\": {\"zefo_param2\": 0.5}}]}", error);
    ASSERT_TRUE(old) << error;
    EXPECT_FALSE(old->bpm);
    EXPECT_FALSE(old->fadeInBeats);
    EXPECT_FALSE(old->clockPort);
    EXPECT_TRUE(old->cues[0].lfos.empty());
    EXPECT_TRUE(old->cues[0].followers.empty());
    // A hand-edited depth out of range is held to it; a shape no one knows is named.
    const auto held = panel::parseCueBook(
        "{\"tempo\": 5000, \"cues\": [{\"values\": {}, \"lfos\": {\"zefo_param2\": {\"depth\": 3}}}]}", error);
    ASSERT_TRUE(held) << error;
    // 5000 is brought down to the limit and the depth of 3 to 1, unlike a cue value beyond a
    // float, which refuses the file.
    EXPECT_EQ(*held->bpm, tempo::MAX_BPM);
    EXPECT_EQ(held->cues[0].lfos.at("zefo_param2").depth, 1);
    // An unknown word has no nearest valid value, so the text is refused, and the message names
    // the input concerned.
    EXPECT_FALSE(panel::parseCueBook("{\"cues\": [{\"values\": {}, \"lfos\": {\"a\": {\"shape\": \"saw\"}}}]}", error));
    EXPECT_NE(error.find("LFO of a"), std::string::npos) << error;
    EXPECT_FALSE(panel::parseCueBook("{\"cues\": [{\"values\": {}, \"followers\": {\"a\": {\"band\": 2}}}]}", error));
    EXPECT_NE(error.find("follower of a"), std::string::npos) << error;
}

TEST(CueBook, AHandEditKeepsTheIdsOfTheCuesItLeft) {
    panel::CueBook before;
    for (float v : {0.2f, 0.4f, 0.4f, 0.6f}) panel::saveCue(before, {{"zefo_param1", v}});
    std::string error;
    // Read from disk: the first 0.4 taken out, a cue added, the 0.6 renamed.
    auto after = panel::parseCueBook(R"({"cues": [{"values": {"zefo_param1": 0.2}}, {"values": {"zefo_param1": 0.9}},
        {"values": {"zefo_param1": 0.4}}, {"name": "end", "values": {"zefo_param1": 0.6}}]})", error);
    ASSERT_TRUE(after) << error;
    // Changes the second book in place. The 0.2 finds its old cue and the 0.9 finds none. The 0.4
    // takes the id of the first of two equal cues, which cannot be told apart. The 0.6 now has a
    // name, so it no longer equals its old cue and counts as new.
    panel::keepIds(before, *after);
    EXPECT_EQ(after->cues[0].id, before.cues[0].id);
    EXPECT_EQ(after->cues[2].id, before.cues[1].id);  // each cue before is matched once, in order
    // New cues must not reuse an id from before, even that of a cue now gone, or something still
    // holding that id would point at the wrong cue.
    for (const panel::Cue& c : before.cues) {
        EXPECT_NE(after->cues[1].id, c.id);
        EXPECT_NE(after->cues[3].id, c.id);
    }
    EXPECT_EQ(panel::cueNumberOf(*after, before.cues[1].id), 3);
    // The old 0.6 cue has no match, so its id is no longer in the book; 0 can mean "none" because
    // numbers start at 1.
    EXPECT_EQ(panel::cueNumberOf(*after, before.cues[3].id), 0);
}

TEST(CueBook, AHandEditOfTheTempoKeysWinsAndOneOfOtherKeysKeepsThePanelsUnwritten) {
    // before: the file as last read or written; panel: the panel's book; file: the hand edit.
    const auto book = [](std::optional<double> bpm, bool beats, std::optional<std::string> clock) {
        // The book has no cues or bindings, so the comparisons below turn on the three tempo keys
        // alone.
        panel::CueBook b;
        b.bpm = bpm;
        b.fadeInBeats = beats;
        b.clockPort = std::move(clock);
        return b;
    };
    const struct {
        const char* what;
        panel::CueBook before, panel, file;
        // A flag is set where the file differs from before, save that a tempo missing from the
        // file does not count as an edit, while a missing clock port does, since it means any
        // port. In these rows unwritten is true exactly where merged differs from file: with 120
        // on file and 90 in the panel, 90 is kept and still has to be written.
        bool bpm, fadeUnit, clock, unwritten;  // changed by the edit; the panel's still to write
        panel::CueBook merged;
    } cases[] = {
        {"the tempo and the unit edited", book(120, false, {}), book(120, false, {}), book(60, true, {}),
         true, true, false, false, book(60, true, {})},
        {"the clock's port edited", book(120, false, {}), book(120, false, {}), book(120, false, "jack:clock"),
         false, false, true, false, book(120, false, "jack:clock")},
        {"the clock's port taken out: any port", book(120, false, "jack:clock"), book(120, false, "jack:clock"),
         book(120, false, {}), false, false, true, false, book(120, false, {})},
        {"another key edited, a tempo waiting", book(120, false, {}), book(90, true, "a"), book(120, false, {}),
         false, false, false, true, book(90, true, "a")},
        {"the tempo taken out: the panel's is kept", book(120, false, {}), book(120, false, {}),
         book({}, false, {}), false, false, false, true, book(120, false, {})},
        {"a file from before the tempo, a tempo waiting", book({}, false, {}), book(90, false, {}),
         book({}, false, {}), false, false, false, true, book(90, false, {})},
        {"both changed the tempo: the edit wins", book(120, false, {}), book(90, false, {}), book(60, false, {}),
         true, false, false, false, book(60, false, {})},
        {"nothing of the tempo's", book(120, true, "a"), book(120, true, "a"), book(120, true, "a"), false, false,
         false, false, book(120, true, "a")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The merge writes its result into its third argument, so it gets a copy; the table row is
        // const.
        panel::CueBook file = c.file;
        const panel::HandEdit edit = panel::mergeTempoKeys(c.before, c.panel, file);
        EXPECT_EQ(edit.changed.bpm, c.bpm);
        EXPECT_EQ(edit.changed.fadeUnit, c.fadeUnit);
        EXPECT_EQ(edit.changed.clock, c.clock);
        EXPECT_EQ(edit.unwritten, c.unwritten);
        EXPECT_EQ(file, c.merged);
    }
}

TEST(CuesFile, AnEditInPlaceOfTheSameSizeAtTheSameTimeIsAnotherVersion) {
    TempDir dir;
    const std::string path = (dir.path / "cues.json").string();
    std::ofstream(path) << R"({"fade": 1})";
    const panel::FileStamp first = panel::stampOf(path);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Saved in place within the same tick of the file system's clock: same inode, same size,
    // same modification time to the nanosecond.
    std::ofstream(path, std::ios::in | std::ios::out) << R"({"fade": 2})";
    // Puts back both times read before the edit. The file was opened for reading and writing,
    // which does not cut it short, so the same inode now holds new text of the same length.
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    const panel::FileStamp second = panel::stampOf(path);
    // These four must hold for the test to mean anything: with inode, size and modification time
    // equal, the stamps can differ only by something further that they record.
    ASSERT_EQ(second.inode, first.inode);
    ASSERT_EQ(second.size, first.size);
    ASSERT_EQ(second.modified.tv_sec, first.modified.tv_sec);
    ASSERT_EQ(second.modified.tv_nsec, first.modified.tv_nsec);
    EXPECT_FALSE(second == first);
    // A file left alone must give an equal stamp, or it would look changed at each check.
    EXPECT_TRUE(panel::stampOf(path) == second);
    // Taking the stamp of a missing file is allowed, and it does not equal that of an existing
    // one.
    EXPECT_FALSE(panel::stampOf((dir.path / "none.json").string()) == second);
}
