/*
 * Exercises the functions that place, insert and compare entries in a ten-row score table. A test
 * builds its table from bare scores, calls the function, and compares every row of the result,
 * unused ones included. Places count from 1 while entries is indexed from 0, so place p sits at
 * index p - 1. The helper names rows p1, p2 and so on, which lets a test tell where a moved row
 * started.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "game/scores/ScoreTable.h"

using namespace tallybot;

namespace {

// Rows past the given scores keep the defaults of ScoreTable. The index is not checked, so the
// list must not be longer than the table.
ScoreTable tableOf(const std::vector<double>& scores)
{
    ScoreTable t;
    for (std::size_t i = 0; i < scores.size(); ++i)
        t.entries[i] = {scores[i], "p" + std::to_string(i + 1), "s"};
    return t;
}

std::vector<double> scoresOf(const ScoreTable& t)
{
    std::vector<double> out;
    for (const auto& e : t.entries)
        out.push_back(e.score);
    return out;
}

} // namespace

// Full table, score 51: 900 down to 100 are not below it and 50 is, so the place is 10. A score of
// 50 finds nothing strictly lower and gets no place.
TEST(FindPlace, FirstPlaceStrictlyBelowTheScore)
{
    const std::vector<double> full = {900, 800, 700, 600, 500, 400, 300, 200, 100, 50};
    struct Case {
        const char* what;
        std::vector<double> table;
        double score;
        std::optional<int> place;
    } cases[] = {
        {"empty table, score 0", {}, 0, std::nullopt},
        {"empty table, any score above 0", {}, 1, 1},
        {"equal score goes below", {500, 400}, 500, 2},
        {"between two entries", {500, 400}, 450, 2},
        {"best score", full, 1000, 1},
        {"full table, equal to entry 10", full, 50, std::nullopt},
        {"full table, below entry 10", full, 10, std::nullopt},
        {"full table, just above entry 10", full, 51, 10},
        {"unordered table: the first place below", {100, 900, 50}, 200, 1},
        {"unordered table: skips higher entries", {900, 100, 950}, 500, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(findPlace(tableOf(c.table), c.score), c.place) << c.what;
}

TEST(InsertEntry, MovesEntriesDownAndDropsTheLast)
{
    const std::vector<double> full = {10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
    struct Case {
        int place;
        std::vector<double> expected;
    } cases[] = {
        {1, {99, 10, 9, 8, 7, 6, 5, 4, 3, 2}},
        {4, {10, 9, 8, 99, 7, 6, 5, 4, 3, 2}},
        {10, {10, 9, 8, 7, 6, 5, 4, 3, 2, 99}},
    };
    for (const auto& c : cases) {
        ScoreTable t = tableOf(full);
        insertEntry(t, c.place, {99, "new", "stamp"});
        EXPECT_EQ(scoresOf(t), c.expected) << "place " << c.place;
        EXPECT_EQ(t.entries[c.place - 1].name, "new");
        // Place 4 pushes the old p4 to index 4. Place 10 has no row beneath it, so there is
        // nothing to look up.
        if (c.place < 10) { // the entry that was there moved down whole
            EXPECT_EQ(t.entries[c.place].name, "p" + std::to_string(c.place));
        }
    }
}

TEST(InsertEntry, EqualScoresKeepTheOlderOneAbove)
{
    ScoreTable t;
    for (const char* name : {"first", "second", "third"}) {
        // The place is looked up again before each insertion, giving 1, 2 and then 3.
        const auto place = findPlace(t, 300);
        ASSERT_TRUE(place);
        insertEntry(t, *place, {300, name, ""});
    }
    EXPECT_EQ(t.entries[0].name, "first");
    EXPECT_EQ(t.entries[1].name, "second");
    EXPECT_EQ(t.entries[2].name, "third");
    EXPECT_EQ(t.entries[3], ScoreEntry{});
}

TEST(EntriesBeyond, WhatATableHoldsMoreOftenThanItsBase)
{
    // a2 differs from a in its stamp alone, so a comparison that ignored the stamp would miss it.
    const ScoreEntry a{500, "a", "1"}, b{400, "b", "2"}, c{300, "c", "3"}, a2{500, "a", "other stamp"};
    const auto table = [](std::vector<ScoreEntry> entries) {
        ScoreTable t;
        for (std::size_t i = 0; i < entries.size(); ++i)
            t.entries[i] = entries[i];
        return t;
    };
    // Entries are counted, not merely looked up: in the pushed-off case c falls from eight to
    // seven and a2 rises from none to one, so a2 alone is reported.
    struct Case {
        const char* what;
        ScoreTable base, now;
        std::vector<ScoreEntry> beyond;
    } cases[] = {
        {"nothing new", table({a, b}), table({a, b}), {}},
        {"one entered", table({a, c}), table({a, b, c}), {b}},
        {"in the table's order", table({c}), table({a, b, c}), {a, b}},
        {"one pushed off the end is not new", table({a, b, c, c, c, c, c, c, c, c}),
         table({a, a2, b, c, c, c, c, c, c, c}), {a2}},
        {"the same entry twice, once in base", table({a}), table({a, a}), {a}},
        {"empty entries never count", table({a, b, c}), table({}), {}},
        {"a base of other entries: all are new", table({c}), table({a, b}), {a, b}},
    };
    for (const Case& k : cases)
        EXPECT_EQ(entriesBeyond(k.base, k.now), k.beyond) << k.what;
}

TEST(EnterEntries, EachGoesToItsPlaceAndOneThatMakesNoneIsDropped)
{
    ScoreTable t = tableOf({900, 700, 500, 300, 200, 100, 90, 80, 70, 60});
    // 800 takes place 2 and pushes 60 off; 10 is not above the new last row, 70; 700 then goes
    // below the old 700, at place 4, and pushes 70 off.
    enterEntries(t, {{800, "x", ""}, {10, "too low", ""}, {700, "equal", ""}});
    EXPECT_EQ(scoresOf(t), (std::vector<double>{900, 800, 700, 700, 500, 300, 200, 100, 90, 80}));
    EXPECT_EQ(t.entries[1].name, "x");
    EXPECT_EQ(t.entries[2].name, "p2") << "an equal score goes below the one already there";
    EXPECT_EQ(t.entries[3].name, "equal");
}
