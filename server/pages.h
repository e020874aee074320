#pragma once

#include "catalog.h"
#include "mailrooms.h"

#include <string>
#include <string_view>
#include <vector>

namespace pelirow::server {

// What one mail page shows. The visible text starts with addressList, "#WebMailNameEnd#" and the
// entries; the status stands after that section and holds no marker.
struct MailPageContent {
    std::string_view fileName; // webmail.php or webmail.asp: the form posts back to it
    std::string_view addressList;
    const std::vector<MailPtr>* mails = nullptr;
    std::string_view ownAddress;
    std::string_view token;
    std::string_view status;
};

std::string renderMailPage(Language language, const MailPageContent& content);

// The start of a page in `language`: its title and style, up to the opened body.
std::string pageHead(Language language, std::string_view title, std::string_view style);
// The source that lets a page's one <style> element (`styleElement`, tags included) apply under a
// Content-Security-Policy, and nothing else: "'sha256-…'" of its text.
std::string styleSource(std::string_view styleElement);
// The policy of the school's pages: their own style, their own form, nothing loaded.
const std::string& schoolPagePolicy();

// mailPage: "webmail/webmail.php" or "webmail/webmail.asp", relative to the start page.
std::string renderStartPage(Language language, std::string_view mailPage);
// `linkQuery` ("?preview=…" or empty) goes on every link to another page of the lesson; a page
// with one says that it is the teacher's preview.
std::string renderLessonIndex(Language language, std::string_view linkQuery = {});
std::string renderLessonOffer(Language language, std::string_view linkQuery = {});
std::string renderLessonTrap(Language language, std::string_view linkQuery = {});
// What a pupil sees who told the teacher that the offer looked suspicious.
std::string renderLessonReport(Language language, std::string_view linkQuery = {});
std::string renderMessagePage(Language language, std::string_view title, std::string_view message);

} // namespace pelirow::server
