/*
 * Works out how much client size a top-level window has on its screen's work area once the window
 * manager's frame is taken off, and shrinks and moves the window to stay within it. A file-local
 * simulation, when set, replaces both the screen's work area and every window's frame. Each
 * Follower registers itself in a shared list. It watches its window's native handle for the first
 * Expose after follow() and for changes of screen or work area, and on each it calls the caller's
 * refit. simulate() swaps the simulation and refits every registered follower.
 */
#include "Tesvano/Settings/Components/ScreenFit.h"

#include <QApplication>
#include <QEvent>
#include <QRect>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <vector>

namespace tesvano::ScreenFit {

namespace {

struct Simulation {
    QRect workArea;
    QSize frame;
};

std::optional<Simulation>& simulation() {
    // A function-local static shared by every window. While it is empty, real screens and frames
    // are used.
    static std::optional<Simulation> shared;
    return shared;
}

// The followers alive now, for the simulated work area's changes.
std::vector<Follower*>& followers() {
    static std::vector<Follower*> all;
    return all;
}

// None while the window is not shown: the window manager has not framed it yet.
std::optional<QSize> ownFrame(const QWidget* window) {
    if (window == nullptr || !window->isVisible()) {
        return std::nullopt;
    }
    if (simulation()) {
        return simulation()->frame;
    }
    // The frame is the outer size less the client size, for example an 802×630 outer size around
    // an 800×600 client gives 2×30. Each side is clamped at 0.
    const QSize frame = window->frameGeometry().size() - window->size();
    return QSize(std::max(0, frame.width()), std::max(0, frame.height()));
}

QRect workArea(const QWidget* window) {
    if (simulation()) {
        return simulation()->workArea;
    }
    QScreen* screen =
        window->screen() != nullptr ? window->screen() : QApplication::primaryScreen();
    return screen != nullptr ? screen->availableGeometry() : QRect();
}

}  // namespace

QSize frame(const QWidget* window, const QWidget* like) {
    // A 0×0 frame counts as not framed yet, so the frame of `like`'s window is tried next.
    if (const auto own = ownFrame(window); own && !own->isNull()) {
        return *own;
    }
    // A frameless window yet to be framed: as the program's other window is, if any.
    return ownFrame(like != nullptr ? like->window() : nullptr).value_or(QSize(0, 0));
}

QSize room(const QWidget* window, const QWidget* like) {
    const QRect area = workArea(window);
    if (area.isEmpty()) {
        // QWIDGETSIZE_MAX makes `boundedTo` in keepInside leave the size unchanged.
        return {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX};
    }
    // For example, a 1920×1040 area with a 2×30 frame leaves 1918×1010.
    return area.size() - frame(window, like);
}

void keepInside(QWidget* window, const QWidget* like) {
    const QRect area = workArea(window);
    if (area.isEmpty()) {
        return;
    }
    // The window is resized even while hidden. It is only moved once it is visible and its
    // position is real.
    const QSize size = window->size().boundedTo(room(window, like));
    if (size != window->size()) {
        window->resize(size);
    }
    if (!window->isVisible()) {
        return;
    }
    // The frame's top-left corner, moved the least that brings the whole frame inside.
    const QRect outer(window->pos(), window->size() + frame(window, like));
    // With the area's left edge at 0 and its right edge at 1919, and a frame 600 wide at x=1500,
    // the upper bound is 1320, so x becomes 1320. A frame wider than the area is pinned to the
    // area's left edge.
    const int x = std::clamp(outer.left(), area.left(),
                             std::max(area.left(), area.right() + 1 - outer.width()));
    const int y = std::clamp(outer.top(), area.top(),
                             std::max(area.top(), area.bottom() + 1 - outer.height()));
    if (x != outer.left() || y != outer.top()) {
        window->move(x, y);
    }
}

Follower::Follower(QWidget* window, std::function<void()> refit)
    : QObject(window), window_(window), refit_(std::move(refit)) {
    followers().push_back(this);
}

Follower::~Follower() {
    std::erase(followers(), this);
}

void Follower::follow() {
    // Every call re-arms the fit on the next Expose, even when the native handle is unchanged.
    framedFitPending_ = true;
    QWindow* handle = window_->windowHandle();
    if (handle == handle_) {
        return;
    }
    // The old handle's connection and event filter are dropped before the new handle is watched,
    // so a destroyed window's handle stops driving refits.
    disconnect(screenChanged_);
    if (handle_ != nullptr) {
        handle_->removeEventFilter(this);
    }
    handle_ = handle;
    if (handle == nullptr) {
        return;
    }
    // The first picture comes once the window manager has mapped the window in its frame.
    handle->installEventFilter(this);
    screenChanged_ = connect(handle, &QWindow::screenChanged, this, [this](QScreen* screen) {
        watchScreen(screen);
        refit();
    });
    watchScreen(handle->screen());
}

void Follower::watchScreen(QScreen* screen) {
    disconnect(areaChanged_);
    if (screen != nullptr) {
        areaChanged_ =
            connect(screen, &QScreen::availableGeometryChanged, this, [this] { refit(); });
    }
}

bool Follower::eventFilter(QObject* watched, QEvent* event) {
    if (watched == handle_ && event->type() == QEvent::Expose && framedFitPending_) {
        framedFitPending_ = false;
        // The fit is deferred to the next turn of the event loop. Returning false leaves the
        // Expose to be delivered as usual.
        QTimer::singleShot(0, this, [this] { refit(); });
    }
    return false;
}

void Follower::refit() {
    if (window_->isVisible() && refit_) {
        refit_();
    }
}

void simulate(std::optional<QRect> workArea, QSize frame) {
    if (workArea) {
        simulation() = Simulation{*workArea, frame};
    } else {
        simulation().reset();
    }
    // The loop runs over a copy, so a follower added or removed during a refit does not change the
    // list being walked.
    for (Follower* follower : std::vector<Follower*>(followers())) {
        follower->refit();
    }
}

}  // namespace tesvano::ScreenFit
