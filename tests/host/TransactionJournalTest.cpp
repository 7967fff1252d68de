// The transaction journal's text on the host: what a journal must hold before
// recovery may act on it, the order in which its entries are checked, and the
// lines the installation writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/Error.h"
#include "updater/rules/TransactionJournal.h"

using namespace vantrel;

namespace {

const std::string kPhone = "+1 555 0142 770";
const std::string kInvalidJournal =
    "Update recovery journal is invalid. Contact support: " + kPhone + ".";
const std::string kInvalidEntry = "Invalid update recovery entry.";
const std::string kUnsafeEntry = "Unsafe update recovery entry.";
const std::string kA(64, 'a');
const std::string kB(64, 'b');

struct Outcome {
    std::vector<JournalEntry> entries;
    std::vector<std::string> checked;  // names, in the order the check saw them
    std::string error;
};

Outcome Parse(const std::string& text, const std::string& failAt = "",
              JournalEnd end = JournalEnd::kRequired) {
    Outcome outcome;
    try {
        outcome.entries = ParseTransactionJournal(
            text, kPhone,
            [&](const JournalEntry& entry) {
                outcome.checked.push_back(entry.name);
                if (entry.name == failAt)
                    throw Error("backup refused");
            },
            end);
    } catch (const Error& error) {
        outcome.error = error.what();
    }
    return outcome;
}

std::string Line(const std::string& name, const std::string& previous = kA,
                 const std::string& next = kB) {
    return name + "\t" + previous + "\t" + next + "\n";
}

// The journal of these lines, closed as the installation closes it.
std::string Journal(const std::vector<std::string>& lines) {
    std::string text = "VANTREL-TRANSACTION-1\n";
    for (const std::string& line : lines)
        text += line;
    return text + "VANTREL-TRANSACTION-END\t" + std::to_string(lines.size()) + "\n";
}

std::vector<std::string> ManyLines(int count) {
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i)
        lines.push_back(Line("file-" + std::to_string(i) + ".dll"));
    return lines;
}

}  // namespace

TEST(TransactionJournal, EntriesKeepTheirFieldsAndOrder) {
    const Outcome outcome =
        Parse(Journal({Line("Vantrel Tessivo.exe"), Line("vantrel-vision.gguf", "missing", kA),
                       Line("ggml.dll", kB, kA)}));
    ASSERT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.entries, (std::vector<JournalEntry>{{"Vantrel Tessivo.exe", kA, kB},
                                                          {"vantrel-vision.gguf", "missing", kA},
                                                          {"ggml.dll", kB, kA}}));
    EXPECT_EQ(outcome.checked,
              (std::vector<std::string>{"Vantrel Tessivo.exe", "vantrel-vision.gguf", "ggml.dll"}));
}

TEST(TransactionJournal, HeaderAndClosingAloneHoldNoEntry) {
    const Outcome outcome = Parse(Journal({}));
    EXPECT_EQ(outcome.error, "");
    EXPECT_TRUE(outcome.entries.empty());
    EXPECT_TRUE(outcome.checked.empty());
    // A 5.2 journal has no closing line: its header alone, with or without
    // the line feed, and its last entry may lack the line feed.
    for (const std::string& text :
         {std::string("VANTREL-TRANSACTION-1\n"), std::string("VANTREL-TRANSACTION-1")}) {
        const Outcome legacy = Parse(text, "", JournalEnd::kLegacyMayLack);
        EXPECT_EQ(legacy.error, "") << text;
        EXPECT_TRUE(legacy.entries.empty());
    }
    EXPECT_EQ(
        Parse("VANTREL-TRANSACTION-1\nggml.dll\t" + kA + "\t" + kB, "", JournalEnd::kLegacyMayLack)
            .entries.size(),
        1u);
    // A closed journal reads the same where a 5.2 one is allowed.
    EXPECT_EQ(Parse(Journal({Line("ggml.dll")}), "", JournalEnd::kLegacyMayLack).entries.size(),
              1u);
}

TEST(TransactionJournal, AJournalCutShortIsRefusedBeforeAnyEntryIsChecked) {
    const std::string whole = Journal({Line("Vantrel Tessivo.exe"), Line("ggml.dll")});
    // Cut after every line but the last, and inside the closing line.
    std::vector<std::string> cut;
    for (std::size_t end = whole.find('\n'); end + 1 < whole.size();
         end = whole.find('\n', end + 1))
        cut.push_back(whole.substr(0, end + 1));
    ASSERT_EQ(cut.size(), 3u);
    cut.push_back(whole.substr(0, whole.size() - 1));
    const std::string closing = "VANTREL-TRANSACTION-END\t";
    const std::string entries = "VANTREL-TRANSACTION-1\n" + Line("ggml.dll") + Line("llama.dll");
    // Closing lines that do not close these entries.
    for (const std::string& end : std::vector<std::string>{
             closing + "1\n", closing + "3\n", closing + "02\n", closing + "\n", closing + "2 \n",
             closing + "2\r\n", "VANTREL-TRANSACTION-END 2\n", closing + "2\n\n",
             closing + "2\n" + Line("notes.dll")})
        cut.push_back(entries + end);
    for (const std::string& text : cut) {
        const Outcome outcome = Parse(text);
        EXPECT_EQ(outcome.error, kInvalidJournal) << text;
        EXPECT_TRUE(outcome.checked.empty()) << text;
    }
    // Where a 5.2 journal is allowed, the closing line is still no entry.
    EXPECT_EQ(Parse(entries + closing + "3\n", "", JournalEnd::kLegacyMayLack).error,
              kInvalidEntry);
}

TEST(TransactionJournal, RefusalsInTheOrderOfTheChecks) {
    struct Row {
        std::string text;
        std::string error;
    };
    const Row rows[] = {
        {"", kInvalidJournal},
        {"VANTREL-TRANSACTION-1\r\n" + Line("ggml.dll"), kInvalidJournal},
        {"VANTREL-TRANSACTION-2\n", kInvalidJournal},
        {" VANTREL-TRANSACTION-1\n", kInvalidJournal},
        {"\nVANTREL-TRANSACTION-1\n", kInvalidJournal},
        {Journal({"ggml.dll\t" + kA + kB + "\n"}), kInvalidEntry},
        {Journal({"ggml.dll " + kA + " " + kB + "\n"}), kInvalidEntry},
        {Journal({Line("ggml.dll"), "\n"}), kInvalidEntry},
        {Journal({Line("ggml.dll"), "\n", Line("..")}), kInvalidEntry},
        {Journal({Line("sub\\ggml.dll")}), kUnsafeEntry},
        {Journal({Line("sub/ggml.dll")}), kUnsafeEntry},
        {Journal({Line("..")}), kUnsafeEntry},
        {Journal({Line("..\\ggml.dll")}), kUnsafeEntry},
        {Journal({Line("C:ggml.dll")}), kUnsafeEntry},
        {Journal({Line(" ggml.dll")}), kUnsafeEntry},
        {Journal({Line("notes.txt")}), kUnsafeEntry},
        {Journal({Line("")}), kUnsafeEntry},
        {Journal({Line("ggml.dll"), Line("ggml.dll", kB, kA)}), kUnsafeEntry},
        {Journal({Line("ggml.dll", std::string(64, 'A'))}), kUnsafeEntry},
        {Journal({Line("ggml.dll", kA, std::string(64, 'B'))}), kUnsafeEntry},
        {Journal({Line("ggml.dll", "Missing")}), kUnsafeEntry},
        {Journal({Line("ggml.dll", "")}), kUnsafeEntry},
        {Journal({Line("ggml.dll", kA.substr(1))}), kUnsafeEntry},
        {Journal({Line("ggml.dll", kA, "missing")}), kUnsafeEntry},
        {Journal({Line("ggml.dll", kA, kB + "\t")}), kUnsafeEntry},
        {Journal({Line("ggml.dll", kA, kB + "\r")}), kUnsafeEntry},
        {Journal({Line("ggml.dll", kA, kB + " ")}), kUnsafeEntry},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Parse(row.text).error, row.error) << row.text;
}

TEST(TransactionJournal, NamesAreComparedExactly) {
    // A manifest never holds both; the journal compares as written.
    const Outcome outcome = Parse(Journal({Line("ggml.dll"), Line("GGML.dll")}));
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.entries.size(), 2u);
}

TEST(TransactionJournal, AHundredFilesAtMostAndTheUpdateTextsOnTop) {
    EXPECT_EQ(Parse(Journal(ManyLines(100))).entries.size(), 100u);
    const Outcome outcome = Parse(Journal(ManyLines(101)));
    EXPECT_EQ(outcome.error, kUnsafeEntry);
    EXPECT_EQ(outcome.checked.size(), 100u);
    // The update's record follows the release's files; no other name does.
    std::vector<std::string> lines = ManyLines(100);
    lines.push_back(Line("vantrel-update.dat", "missing"));
    lines.push_back(Line("vantrel-update.sig"));
    EXPECT_EQ(Parse(Journal(lines)).entries.size(), 102u);
    lines.push_back(Line("vantrel-update.dat"));
    EXPECT_EQ(Parse(Journal(lines)).error, kUnsafeEntry) << "a text twice";
    for (const char* name : {"vantrel-update.txt", "Vantrel-Update.dat", "vantrel-install.marker"})
        EXPECT_EQ(Parse(Journal({Line(name)})).error, kUnsafeEntry) << name;
}

TEST(TransactionJournal, EachEntryIsCheckedBeforeTheNextLineIsRead) {
    // The check of the second entry fails before the unsafe third is seen,
    // and the first was checked already.
    const Outcome outcome =
        Parse(Journal({Line("ggml.dll"), Line("llama.dll"), Line("..")}), "llama.dll");
    EXPECT_EQ(outcome.error, "backup refused");
    EXPECT_EQ(outcome.checked, (std::vector<std::string>{"ggml.dll", "llama.dll"}));
    // A refused entry is never handed to the check.
    EXPECT_TRUE(Parse(Journal({Line("ggml.dll", "missing", "missing")})).checked.empty());
}

TEST(TransactionJournal, WrittenLinesReadBackAsWritten) {
    const std::vector<JournalEntry> entries = {{"Vantrel Tessivo.exe", kA, kB},
                                               {"vantrel-ocr-det.onnx", "missing", kB}};
    const std::string text = JournalText(entries);
    EXPECT_EQ(text, "VANTREL-TRANSACTION-1\nVantrel Tessivo.exe\t" + kA + "\t" + kB +
                        "\nvantrel-ocr-det.onnx\tmissing\t" + kB +
                        "\nVANTREL-TRANSACTION-END\t2\n");
    EXPECT_EQ(Parse(text).entries, entries);
    // Its first 22 bytes are what the installer looks for in a 5.2 folder.
    EXPECT_EQ(text.substr(0, 22), "VANTREL-TRANSACTION-1\n");
}
