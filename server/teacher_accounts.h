#pragma once

#include "http_message.h"
#include "teacher_door.h"

namespace pelirow::server {

class Classroom;
class MailReader;
class TeacherSignIn;

// The teachers' accounts, for district and school accounts: the list, making, changing and
// removing one, the school a room belongs to, and the audit trail of what was changed.
class TeacherAccounts {
public:
    // Rows of the audit trail a page shows, and the most a CSV holds.
    static constexpr std::size_t kAuditPageRows = 100;
    static constexpr std::size_t kAuditCsvRows = 100000;

    TeacherAccounts(Classroom& classroom, TeacherSignIn& signIn, MailReader& reader);

    Response page(const TeacherCall& call) const;
    // Hashes the new password off the HTTP thread, then replies.
    void add(const TeacherCall& call, Reply reply);
    Response remove(const TeacherCall& call);
    // The signed-in account's choice of the pages' language.
    Response setLanguage(const TeacherCall& call);
    Response setRoomSchool(const TeacherCall& call);
    Response audit(const TeacherCall& call) const;
    Response auditCsv(const TeacherCall& call) const;

private:
    Response accountsPage(const TeacherCall& call, unsigned status, std::string_view problem,
                          std::string_view note) const;
    // The page again, saying why nothing changed.
    Response unchanged(const TeacherCall& call, const std::string& why,
                       std::string_view note = "accounts unchanged") const;
    // Stores `entry` in place of any account of its name, which the account must also manage.
    Response store(const TeacherCall& call, AccountEntry entry);

    Classroom& m_classroom;
    TeacherSignIn& m_signIn;
    MailReader& m_reader;
};

} // namespace pelirow::server
