#pragma once

#include "http_message.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pelirow::server {

class Classroom;
class PupilPages;
class TeacherBoards;
class TeacherMail;
class TeacherPrivacy;
class TeacherRooms;
class TeacherSignIn;
class TeacherAccounts;

// Whether a POST came from a page of another site (its Origin, or without one its Referer, is
// not this server as the request names it): a page that any browser of a pupil's computer
// opens must not press the mail page or the teacher's forms in that pupil's name. A request
// that names neither (a script, an old browser) is no page of another site.
bool fromAnotherSite(const Request& request, bool encrypted);

// The teacher's pages that change something and have no fields listed for the audit trail:
// none, once every such page says what its row names.
std::vector<std::string> changesWithoutAuditedFields();

// Every page of the server in one table: its path, method and handler, whether it needs a
// known room, and whether its reply waits for the store. Runs on the HTTP thread.
class Routes : public RequestHandler {
public:
    struct Handlers {
        Classroom& classroom;
        PupilPages& pupils;
        TeacherSignIn& signIn;
        TeacherBoards& boards;
        TeacherRooms& rooms;
        TeacherMail& mail;
        TeacherAccounts& accounts;
        TeacherPrivacy& privacy;
    };
    Routes(Handlers handlers, bool encrypted);

    // Calls reply exactly once: at once, or once what the page waits for is done.
    void handle(Request request, Reply reply) override;
    // From now on /readyz says the server is stopping.
    void stopping() { m_stopping = true; }
    Response tooLarge(std::string_view target) override;
    Response internalError(std::string_view target) override;

    struct Call;
    using Handler = void (*)(const Handlers&, Call&, Reply&);

private:
    using Next = void (Routes::*)(std::shared_ptr<Call>, Reply);
    // The page, past the front door's checks.
    void serve(std::shared_ptr<Call> call, Reply reply);
    void teacher(std::shared_ptr<Call> call, Reply reply);
    // Takes `room` for this server, then goes on with `next`; a room that another server holds
    // is answered 503 with Retry-After.
    void reach(const std::string& room, bool mayBeNew, std::shared_ptr<Call> call, Reply reply,
               Next next);

    Handlers m_handlers;
    bool m_encrypted;
    bool m_stopping = false;
};

} // namespace pelirow::server
