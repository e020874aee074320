#pragma once

#include "catalog.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace pelirow::server {

// What a teacher's account may do, widest first:
//   District  every school: its rooms, teachers and the server's settings
//   School    its school's rooms and teachers
//   Teacher   the rooms given to it: boards, mail, pause, notices, a new lesson
//   Observer  the boards and history of the rooms given to it, never what pupils wrote
enum class Role { District, School, Teacher, Observer };

std::string_view roleName(Role role);
std::optional<Role> roleNamed(std::string_view name);

// What a teacher's page does, as far as who may do it goes.
enum class Action {
    SeeBoard,       // boards, projector, history, archived lessons and their CSV
    SeePupilsText,  // a room's mail and the text of mail sent to the lesson's trap
    RunLesson,      // file a lesson, remove a row, pause, notices, withdraw, clear, addresses
    ManageRooms,    // make and remove rooms
    ManageTeachers, // add and remove accounts
    SeeAuditTrail,  // who changed what
    ChangeSettings, // the server's own settings, such as the days to keep
};

// A teacher's account. Accounts of a directory have no password of their own here.
struct Account {
    std::string name;
    Role role = Role::Observer;
    std::string school;          // empty for District
    std::set<std::string> rooms; // the rooms given to a Teacher or an Observer
    // The language of its pages, when it chose one; else its browser's.
    std::optional<Language> language;
};

// A room as far as rights go: its name and the school it belongs to (empty: none, which only
// District reaches).
struct RoomRef {
    std::string name;
    std::string school;
};

// Whether `role` may do `action` at all, in the rooms it reaches.
bool roleMay(Role role, Action action);

// Whether `account` may do `action` in `room`. For an action of no room (ManageTeachers of the
// whole server, ChangeSettings) `room` is null; ManageTeachers with a room names the school
// whose teachers are meant.
bool may(const Account& account, Action action, const RoomRef* room);

// Whether `account` may give `role` to an account of `school`: District any role anywhere, School
// the three below it in its own school only.
bool mayGrant(const Account& account, Role role, std::string_view school);

// An account's name: 1 to 64 bytes of letters, digits, '.', '-', '_' and '@' (a directory's
// user names look like mail addresses).
bool isAccountName(std::string_view name);

} // namespace pelirow::server
