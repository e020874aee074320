#pragma once

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace pelirow::server {

// The languages the server's pages speak. Japanese is every page's default.
enum class Language { Japanese, English };

// "ja" or "en": a page's lang attribute, and how a choice is stored.
std::string_view languageTag(Language language);
// The language a tag names ("ja", "en", "en-GB", in any case), when the pages speak it.
std::optional<Language> languageOfTag(std::string_view tag);
// The language a browser asks for with Accept-Language: the spoken one of the highest q-value
// (q=0 refuses one; among equals the first). Japanese when it names none, or cannot be read.
Language languageOfAcceptLanguage(std::string_view header);

// One entry of the catalog: every text a page shows, in each language. A text may hold
// mustache tags ({{name}}, {{#section}}…{{/section}}) that the page fills in, and the markup of
// the page (it is the server's own, never escaped).
struct CatalogEntry {
    std::string_view key;
    std::string_view ja;
    std::string_view en;
};
std::span<const CatalogEntry> catalog();

// The text of `key` in `language`. A key the catalog lacks is a fault of the program
// (std::logic_error).
std::string_view tr(Language language, std::string_view key);
// Whether the catalog has a text for `key`.
bool hasText(std::string_view key);
// The same with each {{name}} replaced by its value, as it is: the page escapes what it shows.
std::string tr(Language language, std::string_view key,
               std::initializer_list<std::pair<std::string_view, std::string_view>> values);

} // namespace pelirow::server
