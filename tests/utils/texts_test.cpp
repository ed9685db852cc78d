// The text tables: every id has its row and a text in each language, the languages agree on the
// values a text carries, and the language codes of `ui.language` are read as documented.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "utils/texts.h"

namespace {

using utils::Language;
using utils::TextId;

// The fmt fields of a text in order ("{}", "{:.1f}"); "{{" and "}}" are literal braces.
std::vector<std::string> placeholders(std::string_view text) {
    std::vector<std::string> fields;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '{' && i + 1 < text.size() && text[i + 1] == '{') {
            ++i;
            continue;
        }
        if (text[i] != '{') continue;
        const size_t end = text.find('}', i);
        if (end == std::string_view::npos) {
            fields.push_back("unclosed");
            break;
        }
        fields.emplace_back(text.substr(i, end - i + 1));
        i = end;
    }
    return fields;
}

bool validUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const size_t length = lead < 0x80         ? 1
                              : (lead >> 5) == 6  ? 2
                              : (lead >> 4) == 14 ? 3
                              : (lead >> 3) == 30 ? 4
                                                  : 0;
        if (length == 0 || i + length > text.size()) return false;
        for (size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += length;
    }
    return true;
}

TEST(TextTable, EveryIdHasOneRowWithBothLanguages) {
    const auto table = utils::textTable();
    ASSERT_EQ(table.size(), utils::TEXT_COUNT);
    std::set<std::string_view> keys;
    for (size_t i = 0; i < table.size(); ++i) {
        const utils::TextRow& row = table[i];
        SCOPED_TRACE(std::string(row.key));
        EXPECT_EQ(size_t(row.id), i);
        EXPECT_FALSE(row.key.empty());
        EXPECT_TRUE(keys.insert(row.key).second) << "key used twice";
        for (Language language : utils::LANGUAGES) {
            const std::string_view text = utils::text(language, row.id);
            EXPECT_FALSE(text.empty()) << utils::languageCode(language) << " is missing";
            EXPECT_TRUE(validUtf8(text)) << utils::languageCode(language);
            EXPECT_EQ(text.data()[text.size()], '\0') << "a text must be a whole literal";
        }
        EXPECT_EQ(utils::text(Language::German, row.id), row.german);
        EXPECT_EQ(utils::text(Language::English, row.id), row.english);
    }
}

TEST(TextTable, LanguagesCarryTheSameValues) {
    // A caller formats either language with the same arguments: same fields, same order, same specs.
    for (const utils::TextRow& row : utils::textTable()) {
        SCOPED_TRACE(std::string(row.key));
        EXPECT_EQ(placeholders(row.german), placeholders(row.english));
        // A shortcut behind a tab reads the same in every language.
        const size_t germanTab = row.german.find('\t'), englishTab = row.english.find('\t');
        ASSERT_EQ(germanTab == std::string_view::npos, englishTab == std::string_view::npos);
        if (germanTab != std::string_view::npos) {
            EXPECT_EQ(row.german.substr(germanTab), row.english.substr(englishTab));
        }
        // The same number of lines, so a box keeps its layout.
        EXPECT_EQ(std::count(row.german.begin(), row.german.end(), '\n'),
                  std::count(row.english.begin(), row.english.end(), '\n'));
    }
}

TEST(TextTable, EnglishHasNoGermanLetters) {
    // No text is put together from words of two languages: German letters in an English row show a
    // German word left behind.
    for (const utils::TextRow& row : utils::textTable()) {
        SCOPED_TRACE(std::string(row.key));
        for (std::string_view letter : {"\u00e4", "\u00f6", "\u00fc", "\u00c4", "\u00d6", "\u00dc", "\u00df"})
            EXPECT_EQ(row.english.find(letter), std::string_view::npos);
    }
}

TEST(TextTable, LanguageCodes) {
    const struct {
        const char* code;
        std::optional<Language> language;
    } cases[] = {
        {"de", Language::German}, {"en", Language::English}, {" EN ", Language::English},
        {"De", Language::German}, {"", std::nullopt},        {"fr", std::nullopt},
        {"deu", std::nullopt},    {"e", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(utils::languageFromCode(c.code), c.language);
    }
    for (Language language : utils::LANGUAGES) {
        EXPECT_EQ(utils::languageFromCode(utils::languageCode(language)), language);
        EXPECT_FALSE(utils::languageName(language).empty());
    }
}

TEST(BlockNames, EveryRowIsNamedInBothLanguagesOnce) {
    std::set<std::string_view> seen;
    for (const utils::BlockNameRow& row : utils::blockNameTable()) {
        SCOPED_TRACE(std::string(row.tableName));
        EXPECT_TRUE(seen.insert(row.tableName).second);
        EXPECT_FALSE(row.german.empty());
        EXPECT_FALSE(row.english.empty());
        EXPECT_EQ(utils::blockDisplayName(Language::German, row.tableName), row.german);
        EXPECT_EQ(utils::blockDisplayName(Language::English, row.tableName), row.english);
    }
    // A block without a row keeps its table name rather than showing nothing.
    EXPECT_EQ(utils::blockDisplayName(Language::English, "no_such_block"), "no_such_block");
}

} // namespace
