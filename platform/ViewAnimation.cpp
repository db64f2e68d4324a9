/*
 * Animates by arithmetic on the main loop's clock rather than by ticking: animate stores start and
 * end values, sets the view to the end values at once and arms one timer. The presentation methods
 * work out the current value each time they are asked. The list of animations holds weak
 * references, and the timer's closure owns each one. Expiry, cancel and takeover by a later
 * animation all pass through finish, which ends an animation once and posts its completion.
 */
#include "platform/ViewAnimation.hpp"

#include <algorithm>
#include <cmath>

#include "platform/MainLoop.hpp"

namespace platform {

// One call of animate, with a track for each change that names a view.
struct UIViewAnimation::Running {
    struct Track {
        std::weak_ptr<UIView> view;
        const UIView* key = nullptr;
        // A start value is set whenever its end value is. Takeover clears the end value only, so
        // code must test that one before using either.
        std::optional<CGRect> fromFrame, toFrame;
        std::optional<double> fromAlpha, toAlpha;
        bool empty() const { return !toFrame && !toAlpha; }
    };
    Id id = 0;
    TimerId timer = 0;
    std::int64_t start = 0;     // virtual ms when the movement begins (after the delay)
    std::int64_t duration = 0;  // ms
    UIViewAnimationCurve curve = UIViewAnimationCurveEaseInOut;
    std::vector<Track> tracks;
    Completion completion;
    bool ended = false;
};

namespace {

using Running = UIViewAnimation::Running;

// The animations in flight. Each is owned by its end timer, so an animation
// whose timer goes (a reset main loop) goes with it.
std::vector<std::weak_ptr<Running>>& runningAnimations() {
    static auto* list = new std::vector<std::weak_ptr<Running>>();
    return *list;
}

// Drops ended and vanished animations from the list and returns owning pointers to the rest. Those
// keep an animation alive while finish cancels the timer that owns it.
std::vector<std::shared_ptr<Running>> live() {
    auto& list = runningAnimations();
    std::vector<std::shared_ptr<Running>> out;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const std::weak_ptr<Running>& w) {
                                  auto r = w.lock();
                                  if (!r || r->ended) return true;
                                  out.push_back(std::move(r));
                                  return false;
                              }),
               list.end());
    return out;
}

std::int64_t toMs(double seconds) {
    if (!(seconds > 0)) return 0;  // NaN and below 0
    // The cap comes before the multiplication, so infinity gives 3600000 rather than overflowing.
    return static_cast<std::int64_t>(std::llround(std::min(seconds, 3600.0) * 1000));
}

double fractionOf(const Running& r) {
    const std::int64_t now = MainLoop::shared().now();
    if (now <= r.start) return 0;
    if (r.duration <= 0 || now >= r.start + r.duration) return 1;
    // With start 1000, duration 400 and now 1100, the time fraction is 0.25, which ease-in-out
    // turns into 0.125.
    return UIViewAnimation::curveValue(r.curve, double(now - r.start) / double(r.duration));
}

double lerp(double a, double b, double t) { return a + (b - a) * t; }

const Running::Track* trackFor(const Running& r, const UIView& view, bool frame) {
    for (const auto& t : r.tracks)
        if (t.key == &view && (frame ? t.toFrame.has_value() : t.toAlpha.has_value())) return &t;
    return nullptr;
}

void finish(const std::shared_ptr<Running>& r, bool finished) {
    if (r->ended) return;
    // Set before anything else so that a second call does nothing. The completion is posted, so it
    // cannot run in the middle of animate's loops.
    r->ended = true;
    if (r->timer) MainLoop::shared().cancel(r->timer);
    if (auto completion = std::move(r->completion)) postToMain([completion, finished] { completion(finished); });
}

}  // namespace

double UIViewAnimation::curveValue(UIViewAnimationCurve curve, double t) {
    // clamp would pass NaN through, since its comparisons are all false.
    if (std::isnan(t)) t = 0;
    t = std::clamp(t, 0.0, 1.0);
    switch (curve) {
        case UIViewAnimationCurveEaseIn: return t * t;
        case UIViewAnimationCurveEaseOut: return 1 - (1 - t) * (1 - t);
        case UIViewAnimationCurveLinear: return t;
        default: return t < 0.5 ? 2 * t * t : 1 - 2 * (1 - t) * (1 - t);
    }
}

CGRect UIViewAnimation::presentationFrame(const UIView& view) {
    for (const auto& r : live())
        if (const auto* t = trackFor(*r, view, true)) {
            const double f = fractionOf(*r);
            return CGRectMake(lerp(t->fromFrame->origin.x, t->toFrame->origin.x, f),
                              lerp(t->fromFrame->origin.y, t->toFrame->origin.y, f),
                              lerp(t->fromFrame->size.width, t->toFrame->size.width, f),
                              lerp(t->fromFrame->size.height, t->toFrame->size.height, f));
        }
    return view.frame;
}

double UIViewAnimation::presentationAlpha(const UIView& view) {
    for (const auto& r : live())
        if (const auto* t = trackFor(*r, view, false)) return lerp(*t->fromAlpha, *t->toAlpha, fractionOf(*r));
    return view.alpha;
}

// A track counts while it still has an end value, also during the delay.
bool UIViewAnimation::isAnimating(const UIView& view) {
    for (const auto& r : live())
        for (const auto& t : r->tracks)
            if (t.key == &view && !t.empty()) return true;
    return false;
}

std::size_t UIViewAnimation::runningCount() { return live().size(); }

UIViewAnimation::Id UIViewAnimation::animate(std::vector<UIViewAnimationChange> changes, UIViewAnimationOptions options,
                                             Completion completion) {
    QV_ASSERT_MAIN_THREAD();
    static Id nextId = 1;
    auto running = std::make_shared<Running>();
    running->id = nextId++;
    running->curve = options.curve;
    running->duration = toMs(options.duration);
    const std::int64_t delay = toMs(options.delay);
    running->start = MainLoop::shared().now() + delay;
    running->completion = std::move(completion);

    // Taken before the new animation is registered, so the takeover below does not clear its own
    // tracks.
    auto others = live();
    for (auto& change : changes) {
        if (!change.view) continue;
        UIView& view = *change.view;
        Running::Track track;
        track.view = change.view;
        track.key = &view;
        // Start values are read before the takeover and before the view changes, so the movement
        // begins at what is on screen: if a linear animation has an alpha halfway from 0 to 1, the
        // next one starts at 0.5, not 1.
        if (change.frame) {
            track.fromFrame = presentationFrame(view);
            track.toFrame = change.frame;
        }
        if (change.alpha) {
            track.fromAlpha = presentationAlpha(view);
            track.toAlpha = std::isnan(*change.alpha) ? view.alpha : std::clamp(*change.alpha, 0.0, 1.0);
        }
        // A later animation of a property takes it over from an earlier one.
        for (auto& other : others)
            for (auto& t : other->tracks) {
                if (t.key != &view) continue;
                if (track.toFrame) t.toFrame.reset();
                if (track.toAlpha) t.toAlpha.reset();
            }
        if (track.toFrame) view.frame = *track.toFrame;
        if (track.toAlpha) view.alpha = *track.toAlpha;
        running->tracks.push_back(std::move(track));
    }
    for (auto& other : others)
        if (std::all_of(other->tracks.begin(), other->tracks.end(), [](const auto& t) { return t.empty(); }))
            finish(other, false);

    runningAnimations().push_back(running);
    // The timer owns the animation; the registry only sees it.
    running->timer = MainLoop::shared().after(delay + running->duration, [running] {
        // This timer is already firing, so finish must not cancel it.
        running->timer = 0;
        finish(running, true);
    });
    return running->id;
}

void UIViewAnimation::cancel(Id id) {
    QV_ASSERT_MAIN_THREAD();
    for (const auto& r : live())
        if (r->id == id) {
            // The view already holds its end values, so leaving the live list is enough to make
            // the presentation jump there.
            finish(r, false);
            return;
        }
}

}  // namespace platform
