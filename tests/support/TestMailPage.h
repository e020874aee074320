#pragma once

#include "LoopbackHttpServer.h"

#include <QStringList>

// A small mail page for tests, kept in memory: every press registers its own address, a press
// with a recipient stores a mail, and every page lists the addresses and hands over the mails
// waiting for the address that pressed (once: they are gone from the page afterwards).
class TestMailPage {
public:
    struct Mail {
        QString from, to, subject, body;
    };

    HttpResponse Serve(const HttpRequest& request);
    // Holds back the answer to every press that sends a mail.
    int sendDelayMs = 0;

    QStringList addresses;
    QList<Mail> stored; // every mail ever sent, in order
    QList<Mail> waiting;
};
