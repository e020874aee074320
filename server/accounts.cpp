#include "accounts.h"

#include <array>
#include <utility>

namespace pelirow::server {

namespace {

constexpr std::array<std::pair<Role, std::string_view>, 4> kRoleNames{{
    {Role::District, "district"},
    {Role::School, "school"},
    {Role::Teacher, "teacher"},
    {Role::Observer, "observer"},
}};

bool isAsciiLetterOrDigit(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Whether the room is within the account's reach: every room for District, its school's rooms
// for School, the rooms given to it for the others.
bool reaches(const Account& account, const RoomRef& room)
{
    switch (account.role) {
    case Role::District:
        return true;
    case Role::School:
        return !account.school.empty() && room.school == account.school;
    case Role::Teacher:
    case Role::Observer:
        // A room given to it that has since moved to another school is out of reach.
        return account.rooms.count(room.name) != 0 && room.school == account.school;
    }
    return false;
}

} // namespace

std::string_view roleName(Role role)
{
    for (const auto& [named, name] : kRoleNames)
        if (named == role)
            return name;
    return {};
}

std::optional<Role> roleNamed(std::string_view name)
{
    for (const auto& [role, named] : kRoleNames)
        if (named == name)
            return role;
    return std::nullopt;
}

bool roleMay(Role role, Action action)
{
    switch (role) {
    case Role::District:
        return true;
    case Role::School:
        return action != Action::ChangeSettings;
    case Role::Teacher:
        return action == Action::SeeBoard || action == Action::SeePupilsText ||
               action == Action::RunLesson;
    case Role::Observer:
        return action == Action::SeeBoard;
    }
    return false;
}

bool may(const Account& account, Action action, const RoomRef* room)
{
    if (!roleMay(account.role, action))
        return false;
    if (!room)
        // Of no room: the whole server's teachers and settings are District's alone.
        return account.role == Role::District;
    return reaches(account, *room);
}

bool mayGrant(const Account& account, Role role, std::string_view school)
{
    if (account.role == Role::District)
        return role == Role::District ? school.empty() : !school.empty();
    return account.role == Role::School && role != Role::District && !school.empty() &&
           school == account.school;
}

bool isAccountName(std::string_view name)
{
    if (name.empty() || name.size() > 64)
        return false;
    for (char c : name)
        if (!isAsciiLetterOrDigit(c) && c != '.' && c != '-' && c != '_' && c != '@')
            return false;
    return true;
}

} // namespace pelirow::server
