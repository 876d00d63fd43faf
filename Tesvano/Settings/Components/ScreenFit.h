#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <functional>
#include <optional>

class QScreen;
class QWidget;
class QWindow;

namespace tesvano {

// Keeps a top-level window whole on its screen's work area (the screen less the panels), its
// window manager's frame counted.
namespace ScreenFit {

// The frame the window manager draws round `window`: its own once known, else that of `like`
// (another window of the program, framed the same way), else none yet.
QSize frame(const QWidget* window, const QWidget* like = nullptr);

// The largest client size whose frame fits the work area of the window's screen.
QSize room(const QWidget* window, const QWidget* like = nullptr);

// Shrinks the window to `room` where it is larger, and moves it so that its frame lies within
// the work area. Its minimum size stays the caller's, who keeps it within `room`. Called when
// the window is shown and by a Follower, never on a move: once shown, where the window stands
// is the user's and the window manager's choice.
void keepInside(QWidget* window, const QWidget* like = nullptr);

// Runs `refit` once the window manager has framed a window just shown (its frame is not
// known before), and whenever the window's screen changes or that screen's work area does (a
// panel added, moved or taken away, the resolution changed). follow() is called when the
// window is shown: its native window, which it watches, is new after the window was destroyed.
class Follower final : public QObject {
public:
    Follower(QWidget* window, std::function<void()> refit);
    ~Follower() override;
    void follow();
    // Fits the window now, while it is shown.
    void refit();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watchScreen(QScreen* screen);

    QWidget* window_;
    std::function<void()> refit_;
    QPointer<QWindow> handle_;
    QMetaObject::Connection screenChanged_;
    QMetaObject::Connection areaChanged_;
    bool framedFitPending_ = false;
};

// For the tests: a work area and a window manager's frame that every window is fitted to in
// place of the screen's and its own; none gives them back. Shown windows refit as when the
// screen's work area changes.
void simulate(std::optional<QRect> workArea, QSize frame = {});

}  // namespace ScreenFit

}  // namespace tesvano
