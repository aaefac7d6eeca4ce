#include "game/scores/EndOfGame.h"

#include "game/NumberFormat.h"
#include "game/board/Geometry.h"
#include "game/scores/ScoreFile.h"

namespace tallybot {

namespace {

constexpr int AllTimeColumn = 20; // T
constexpr int ThisRunColumn = 21; // U
constexpr std::size_t MaxNameLength = 26;

// The listing's columns after the place in columns 1 to 5; each field ends
// before the next one begins.
constexpr int ScoreColumn = 10;
constexpr int NameColumn = 25;
constexpr int StampColumn = 52;

bool isKey(const std::string& key, char upper)
{
    return key.size() == 1 && (key[0] == upper || key[0] == upper - 'A' + 'a');
}

// At most width characters of text.
std::string fit(const std::string& text, std::size_t width) { return text.substr(0, width); }

// The answer of both menus: P asks for a new game (true), Q quits; false for
// any other key.
bool playOrQuit(GameState& g, Console& con, const std::string& key)
{
    if (isKey(key, 'P')) {
        g.newGameRequested = true;
        return true;
    }
    if (isKey(key, 'Q'))
        quitToLauncher(g, con);
    return false;
}

// The prompt on row 2, the slot's address in the corner, then the name read
// on row 3 behind a double quote.
void askName(GameState& g, Console& con, Speaker& spk, int column, int place)
{
    con.moveCursor(2, 1);
    con.setColour(0, 15);
    con.printText("Your score is in the top ten!  Enter your name.");
    con.newLine();

    con.moveCursor(1, 1);
    con.printText(cellAddress(column, place) + " ");
    con.newLine();

    con.moveCursor(3, 1);
    con.setColour(15, 0);
    con.printText(std::string(77, ' '));
    con.newLine();
    con.moveCursor(3, 1);

    con.flushKeys(); // keys typed during the death sequence are not a name
    con.printText("\"");
    g.playerName = con.readLine([&spk] { spk.beep(); });
    if (g.playerName.size() > MaxNameLength)
        g.playerName.resize(MaxNameLength);
    con.noteName(g.playerName);
}

// One place of a table on the listing: an entry line, or nothing for an empty place.
void printPlace(Console& con, int place, const ScoreEntry& entry)
{
    if (entry.score > 0) {
        con.printText(formatField("  ##.", place));
        con.tabTo(ScoreColumn);
        con.printText(fit(formatField("########", entry.score), NameColumn - ScoreColumn - 1));
        con.tabTo(NameColumn);
        // The game's own names end by column 50; a longer one from the file
        // is cut there, so that the stamp keeps its column.
        con.printText(fit(entry.name, MaxNameLength));
        con.tabTo(StampColumn);
        con.printText(fit(entry.stamp, TextScreen::Columns - StampColumn + 1));
    }
    con.newLine();
}

} // namespace

void gameOver(GameState& g, Console& con, Speaker& spk)
{
    con.noteGameOver(g.score, g.level);
    enterHighScore(g, con, spk);

    con.setColour(0, 7);
    con.moveCursor(2, 1);
    con.printText("         Game over.  Your options:  P=Play, Q=Quit, H=See High Scores.        ");
    con.newLine();
    con.setColour(15, 0);

    // No flush: a key typed early answers the menu.
    for (;;) {
        const std::string key = con.waitKey();
        if (playOrQuit(g, con, key))
            return;
        if (isKey(key, 'H')) {
            showHighScores(g, con);
            return;
        }
        spk.beep();
    }
}

void enterHighScore(GameState& g, Console& con, Speaker& spk)
{
    bool nameAsked = false;
    const struct {
        ScoreTable* table;
        int column;
    } tables[] = {{&g.allTime, AllTimeColumn}, {&g.thisRun, ThisRunColumn}};

    for (const auto& t : tables) {
        const std::optional<int> place = findPlace(*t.table, g.score);
        if (!place)
            continue;
        if (!nameAsked) {
            askName(g, con, spk, t.column, *place);
            nameAsked = true;
        }
        insertEntry(*t.table, *place, ScoreEntry{g.score, g.playerName, con.dateText() + "  " + con.timeText()});
    }
    saveScoreFile(g, con);
}

void showHighScores(GameState& g, Console& con)
{
    con.clearScreen();
    con.setForeground(11);
    con.printText("High scores for current run of TALLYBOT:");
    con.newLine();
    con.setForeground(3);
    for (int place = 1; place <= 10; ++place)
        printPlace(con, place, g.thisRun.entries[place - 1]);
    con.newLine();
    con.setForeground(10);
    con.printText("All-Time Best TALLYBOTS:");
    con.newLine();
    con.setForeground(2);
    for (int place = 1; place <= 10; ++place)
        printPlace(con, place, g.allTime.entries[place - 1]);
    con.setForeground(14);
    con.printText("<P>lay again or <Q>uit? ");

    // Other keys are dropped without a sound.
    while (!playOrQuit(g, con, con.waitKey())) {
    }
}

void quitToLauncher(GameState& g, Console& con)
{
    con.clearScreen();
    con.setForeground(15);
    con.newLine();
    con.printText("So long... 'Tally' you later!");
    con.newLine();
    saveScoreFile(g, con);
    con.waitSeconds(2.5);
    con.runProgram("BACKMENU");
}

} // namespace tallybot
