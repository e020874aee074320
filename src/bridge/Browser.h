#pragma once

#include <QObject>
#include <QString>

class QWidget;

// The web page view's browser: it shows pages in its view and walks their history.
class Browser : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The widget that shows the page.
    virtual QWidget* View() = 0;

    // Starts loading `address`; the load ends with NavigateComplete2.
    virtual void Navigate(const QString& address) = 0;
    // One step in the history; throws PlatformError when there is none.
    virtual void GoBack() = 0;
    virtual void GoForward() = 0;
    // Address of the loaded top-level page.
    virtual QString LocationURL() const = 0;
    // Shows `html` in place of the page that LoadFailed last told of, and loads that page
    // again by itself once its server answers. Any other navigation ends the wait.
    virtual void ShowOutagePage(const QString& html) = 0;

    // The browser's own flag, apart from whether its view is on screen: writing false never
    // takes the view off the screen.
    bool Visible() const { return m_visible; }
    void SetVisible(bool visible) { m_visible = visible; }

signals:
    // A navigation completed: a page loaded, or the address changed within the loaded page.
    void NavigateComplete2();
    // The page at `address` could not be had: no server answered (refused, unreachable, no
    // such name, timed out). A server's answer with an error status is a page like any other.
    void LoadFailed(const QString& address);

private:
    bool m_visible = false;
};
