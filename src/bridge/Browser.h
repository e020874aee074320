#pragma once

#include <QList>
#include <QObject>
#include <QString>

class QWidget;

// What is known of the page loaded last, read once right after its load completed. Every
// page operation is checked against it, so a missing form or send element fails at once.
struct PageSnapshot {
    bool hasForm = false;
    int controlCount = 0; // controls of the first form, in document order
    bool hasMailSend = false;
    QString text; // the whole page's visible text
};

// One value written into control `index` of the page's first form.
struct FormWrite {
    int index = 0;
    QString value;
    friend bool operator==(const FormWrite&, const FormWrite&) = default;
};

// An embedded web browser as the window uses it: the visible web page view and the hidden
// mail page. The page operations check the page read last and throw PlatformError when it has
// no form, no such control or no `MailSend` element; a failed operation submits nothing.
class Browser : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The widget that shows the page, or nullptr for a browser that is never seen.
    virtual QWidget* View() = 0;

    // Starts loading `address`; the load ends with NavigateComplete2.
    virtual void Navigate(const QString& address) = 0;
    // One step in the history; throws PlatformError when there is none.
    virtual void GoBack() = 0;
    virtual void GoForward() = 0;
    // Address of the loaded top-level page.
    virtual QString LocationURL() const = 0;

    // The browser's own flag, apart from whether its view is on screen: writing false never
    // takes the view off the screen.
    bool Visible() const { return m_visible; }
    void SetVisible(bool visible) { m_visible = visible; }

    // Sets the value of control `index` of the first form. The value reaches the page with
    // the next ClickMailSend, together with every other value written to this page. A write
    // that fails drops the values written to this page so far.
    void SetFormValue(int index, const QString& value);
    // Presses the element whose name or id is `MailSend`: the form is submitted and the reply
    // loads, ending with NavigateComplete2.
    void ClickMailSend();
    // The whole page's visible text; throws PlatformError while no page has been read.
    QString InnerText() const;

signals:
    // A load completed (and, for a mail page, its snapshot was taken).
    void NavigateComplete2();

protected:
    // A load completed: later page operations act on this page. Values written to the page
    // before are gone with it.
    void SetSnapshot(PageSnapshot snapshot);
    bool HasSnapshot() const { return m_hasSnapshot; }
    // Makes the writes and the press on the loaded page, as one step.
    virtual void SubmitPress(const QList<FormWrite>& writes) = 0;

private:
    void RequireForm() const;

    bool m_visible = false;
    bool m_hasSnapshot = false;
    PageSnapshot m_snapshot;
    QList<FormWrite> m_writes;
};
