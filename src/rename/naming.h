#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

enum class LetterCase { Lower, Upper, Proper };

// The naming inputs as the window's controls hold them at one moment.
struct NamingOptions {
    QString baseName;
    QString counterText;
    bool separatorOn = true;
    QChar separator = QLatin1Char('_');
    LetterCase letterCase = LetterCase::Lower;
    QByteArray extension; // the type's own bytes, without the ".", in lower case
    // Several types at once (their extension keys): each file keeps its own
    // extension, in the letter case chosen, and `extension` is not used.
    QList<QByteArray> types = {};
    // Over a folder's tree: each folder's files numbered from the first
    // value, rather than one sequence across the tree.
    bool perFolder = false;

    bool hasType() const { return !extension.isEmpty() || !types.isEmpty(); }
};

// The whole text, blanks around it allowed, is a number (in the user's
// locale, in Spanish with a decimal comma, or with "." as the decimal
// point). The empty text is not.
bool readsAsNumber(const QString &counterText);

// For digits, their decimal value (leading zeros ignored); for any other text
// that reads as a number, its leading part with "." as the decimal point
// ("1,5" is 1). Empty when the text does not read as a number.
std::optional<double> counterValue(const QString &counterText);

// The largest first number of a run: larger ones would leave the 64-bit
// range of the running number.
inline constexpr std::int64_t kMaxStart = 1000000000000000;

// The first number of a run: the value rounded to the nearest whole number,
// a half to the even neighbour.
std::int64_t startNumber(double value);

QString toLetterCase(const QString &text, LetterCase letterCase);

// How many digits every number of a run gets, decided by its last number:
// 1, 2 or 3 up to 999, then 5 (not 4); wider only where the number needs it.
int numberWidth(std::int64_t lastNumber);

// The numbers of a run of `count` files from `start`; the last decides the width.
struct Numbering {
    std::int64_t start = 1;
    std::int64_t last = 0;
    int width = 1;
};
Numbering numbering(std::int64_t start, std::int64_t count);

// The wall-clock time a file's name shows in its date fields.
struct NameDate {
    int year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    friend bool operator==(const NameDate &, const NameDate &) = default;
};

// The base name with its date fields ({fecha} and the others) filled in
// from `date`: {fecha} 2024-08-03, {hora} 14-05-33 (no colon, which FAT,
// exFAT and SMB refuse), {año} 2024, {mes} 08, {día} 03. Every field is of
// one width, so every name of a run has one length.
QString withDateFields(const QString &baseName, const NameDate &date);

// What tells one row's name from another's beyond its number: the folder it
// lies in below the chosen one (rows of a tree), and its date (date fields).
struct RowNaming {
    // The rows' folders, each as a path with a "/" after it ("" for the
    // chosen folder itself), and each row's among them; none: every row in
    // the chosen folder.
    std::vector<QByteArray> folders;
    std::vector<std::uint32_t> folderOf;
    // Each row's date, where the base name has date fields; none: it has none.
    std::vector<NameDate> dates;
};

// The names of one run: the base name in its letter case and the separator,
// the number padded to the run's width, "." and the extension in lower case,
// upper case, or as the type list shows it under proper case. The run, the
// preview and every check of a name use this one composition.
//
// With several types each file keeps its own extension, so its new name
// depends on the name it has (`current` below, ignored with one type).
class NamePattern {
public:
    NamePattern(const NamingOptions &options, Numbering numbering);
    // A base name with date fields: each row's name (rows in list order)
    // from its date; the counter starts again at `start` for each different
    // name, every number padded to the largest group's width.
    NamePattern(const NamingOptions &options, std::int64_t start,
                const std::vector<NameDate> &rowDates);
    // Rows in folders of a tree (each named inside its own, the numbers
    // running across the tree, or from `start` in each folder with
    // options.perFolder), with or without date fields.
    NamePattern(const NamingOptions &options, std::int64_t start, const RowNaming &rows);

    const Numbering &numbering() const { return m_numbering; }
    // Whether each file keeps its own extension.
    bool keepsExtensions() const { return m_ownExtension; }
    // The name of the file numbered `number`, as bytes for the file system.
    QByteArray nameFor(std::int64_t number, QByteArrayView current = {}) const;
    // The same written into `out`, which is reused: no allocation per name.
    void writeName(std::int64_t number, std::string &out) const { writeName(number, {}, out); }
    void writeName(std::int64_t number, QByteArrayView current, std::string &out) const;
    // The new name of a file that goes with the one numbered `number` (a
    // photo's raw file or sidecar): the number, then `tail`, what follows
    // the file's stem (".CR2", ".CR2.xmp"), in the letter case chosen.
    void writeCompanionName(std::int64_t number, QByteArrayView tail, std::string &out) const;
    QByteArray companionName(std::int64_t number, QByteArrayView tail) const;
    // The row whose number `name` carries after the base name and the
    // separator, whatever follows it; -1 when none (a companion's new name
    // is read so). ignoreCase: also in the case-folded name.
    std::int64_t numberedRowOf(QByteArrayView name, std::int64_t rows,
                               bool ignoreCase = false) const;
    // How many bytes a companion's new name has with that tail.
    qsizetype companionNameLength(qsizetype tailBytes) const {
        return m_prefix.size() + m_numbering.width + tailBytes;
    }
    // The new name of the row-th file of the run (from 0).
    QByteArray nameAt(std::int64_t row, QByteArrayView current = {}) const {
        return nameFor(m_numbering.start + row, current);
    }
    // The row of the run whose new name is `name`; -1 when no row gets it.
    // ignoreCase: the row whose new name `name` is in a folder that ignores
    // letter case (platform::sameIgnoringCase). Where files keep their own
    // extensions, currentOf(row) gives the name each row has.
    std::int64_t rowOf(QByteArrayView name, std::int64_t rows, bool ignoreCase = false,
                       const std::function<QByteArrayView(std::int64_t)> &currentOf = {}) const;
    // How many bytes the new names have, their folders left out: every one,
    // or with several types the longest and the shortest; then one file's.
    qsizetype nameLength() const;
    qsizetype shortestNameLength() const;
    qsizetype nameLength(QByteArrayView current) const;

    // Whether rows differ beyond their numbers (folders, dates): each row
    // then has its group, the rows of one start.
    bool isGrouped() const { return !m_groupOf.empty(); }

private:
    void group(const NamingOptions &options, std::int64_t start, const RowNaming &rows);
    void setSuffixes(const NamingOptions &options);
    // The base name, the separator and the padded number: every name's start.
    void writeNumbered(std::int64_t number, std::string &out) const;
    void appendSuffix(QByteArrayView current, std::string &out) const;
    // The row whose name's start and number begin `name` (folded: a
    // case-folded name), followed by `suffix` exactly where one is given;
    // -1 when none.
    std::int64_t numberedRow(QByteArrayView name, std::int64_t rows, bool folded,
                             std::optional<QByteArrayView> suffix) const;

    // Every name's start, its folder left out; with date fields, the first row's.
    QByteArray m_prefix;
    // Grouped, by row: its name's group and its number less the first; by
    // group: its start with the folder (and folded), and its rows in order.
    std::vector<std::uint32_t> m_groupOf, m_placeIn;
    std::vector<QByteArray> m_prefixes;
    std::vector<std::uint32_t> m_groupStart, m_groupRows;
    QHash<QByteArray, std::uint32_t> m_groupByPrefix, m_groupByFolded;
    qsizetype m_foldedPrefixLength = 0;
    QByteArray m_suffix; // one type: "." and its extension
    bool m_ownExtension = false;
    bool m_upperExtension = false; // several types: their extensions in upper case
    bool m_upperTails = false;     // companions' extensions in upper case
    qsizetype m_longestSuffix = 0;
    qsizetype m_shortestSuffix = 0;
    Numbering m_numbering;
};
