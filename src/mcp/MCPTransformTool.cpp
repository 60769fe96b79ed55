// set_transform: scale, offset, a zoom over the clip, and pans along x and y. The edit applies
// the call's arguments to the clip's transform as it stands when the edit lands, so what the
// call did not name stays as the person left it.
#include "mcp/MCPToolBodies.h"

#include "editor/EditorModel.h"
#include "mcp/MCPReaders.h"
#include "mcp/MCPToolError.h"

#include <QJsonObject>

namespace MCPTools {

namespace {

// Maps the tool's move words to modes; anything else, including "off", gives nullopt, so callers
// test for "off" first and report the rest as an error.
std::optional<MoveMode> modeWord(const QString &word) {
    if (word == QStringLiteral("in"))
        return MoveMode::zoomIn;
    if (word == QStringLiteral("in_out"))
        return MoveMode::inOut;
    if (word == QStringLiteral("out"))
        return MoveMode::zoomOut;
    return std::nullopt;
}

std::optional<double> argument(const QJsonObject &args, const QString &key) {
    return number(key, args);
}

// The points of a move of `mode` whose ramps last `d`, starting at `s` (when given).
template <class Move>
void placePoints(Move &m, MoveMode mode, double d, std::optional<double> s, double duration) {
    // Zoom in ramps from p1 to p2 and then holds to the end. in_out also ramps back over the last
    // d seconds, with p3 kept at or after p2. Out holds from 0 and ramps over d seconds, ending at
    // the clip's end unless a start is given. E.g. in_out with d = 2 on a 10 s clip and no start
    // gives points 0, 2, 8, 10.
    if (mode == MoveMode::zoomIn) {
        m.p1 = s.value_or(0);
        m.p2 = m.p1 + d;
        m.p3 = m.p4 = duration;
    } else if (mode == MoveMode::inOut) {
        m.p1 = s.value_or(0);
        m.p2 = m.p1 + d;
        m.p3 = std::max(duration - d, m.p2);
        m.p4 = duration;
    } else {
        m.p1 = m.p2 = 0;
        m.p3 = s.value_or(duration - d);
        m.p4 = m.p3 + d;
    }
}

// Takes the length of the rising ramp p1..p2 when it is longer than zero, else that of the falling
// ramp p3..p4.
template <class Move> double defaultRamp(const Move &m) {
    return m.p2 - m.p1 > 0 ? m.p2 - m.p1 : m.p4 - m.p3;
}

// A focus from 0 to 1 becomes an offset that grows with the scale, so a centred focus gives 0.
// E.g. focus 0.25 at scale 2 gives -(0.25 - 0.5) * 2 = 0.5; the result is held in -5..5 like plain
// x and y.
double focusOffset(double focus, double scale) {
    return std::clamp(-(std::clamp(focus, 0.0, 1.0) - 0.5) * scale, -5.0, 5.0);
}

struct AxisKeys {
    QString move, from, fromFocus, seconds, start, smooth;
    char letter;
};

// Three paths. A move word replaces the axis move, or clears it on "off". With no word and no move
// yet, a start offset alone creates a zoom-in style move. Otherwise only the named parts of the
// existing move change.
void applyAxis(std::optional<AxisMove> &axis, const QJsonObject &args, const AxisKeys &k,
               double scale, double duration) {
    const auto word = string(k.move, args);
    std::optional<double> from;
    // from_focus_* wins over *_from when both are given.
    if (const auto f = argument(args, k.fromFocus))
        from = focusOffset(*f, scale);
    else if (const auto f = clamped(argument(args, k.from), -5, 5))
        from = *f;
    const auto smooth = boolean(k.smooth, args);
    const auto secondsGiven = argument(args, k.seconds);
    const auto start = argument(args, k.start);
    // A given length is floored at 0.05 s, so a ramp never shrinks to zero or below.
    const std::optional<double> S =
        secondsGiven ? std::optional(std::max(*secondsGiven, 0.05)) : std::nullopt;
    if (word) {
        if (*word == QStringLiteral("off")) {
            axis.reset();
            return;
        }
        const auto mode = modeWord(*word);
        if (!mode)
            throw MCPToolError{QChar::fromLatin1(k.letter) +
                               QStringLiteral("_move is in, in_out, out or off.")};
        // in_out ramps twice, so each ramp may take at most half the clip.
        const double cap = *mode == MoveMode::inOut ? duration / 2 : duration;
        // With no offset given, the new move keeps the old move's offset, else 0; smoothness falls
        // back the same way, else true.
        AxisMove m = AxisMove::make(*mode, from.value_or(axis ? axis->from : 0), duration);
        const double d = S ? std::min(cap, *S) : defaultRamp(m);
        placePoints(m, *mode, d, start, duration);
        m.smooth = smooth.value_or(axis ? axis->smooth : true);
        m.clamp(duration);
        axis = m;
        return;
    }
    if (!axis) {
        if (!from)
            return;
        AxisMove m = AxisMove::make(MoveMode::zoomIn, *from, duration);
        m.p1 = start.value_or(0);
        m.p2 = m.p1 + (S ? std::min(duration, *S) : duration);
        m.p3 = m.p4 = duration;
        m.smooth = smooth.value_or(true);
        m.clamp(duration);
        axis = m;
        return;
    }
    AxisMove &m = *axis;
    if (from)
        m.from = *from;
    if (smooth)
        m.smooth = *smooth;
    if (!S && !start)
        return;
    const double cap = m.mode == MoveMode::inOut ? duration / 2 : duration;
    // With no length given, the current ramp length is kept: the falling ramp for out, the rising
    // one otherwise.
    const double d =
        S ? std::min(cap, *S) : (m.mode == MoveMode::zoomOut ? m.p4 - m.p3 : m.p2 - m.p1);
    // An out move with no start goes back to ending at the clip's end; the other modes keep their
    // current p1.
    if (m.mode == MoveMode::zoomOut)
        placePoints(m, m.mode, d, start, duration);
    else
        placePoints(m, m.mode, d, std::optional(start.value_or(m.p1)), duration);
    m.clamp(duration);
}

// Starts from the clip's current transform, or a blank one on reset, so it can run again on the
// clip as it stands when the edit lands. Order matters: x and y are set first, focus_x and focus_y
// then override them using the final scale, the axis moves follow, and offsets are clamped last.
ClipTransform transformed(const Clip &clip, const QJsonObject &args) {
    const double duration = clip.duration;
    ClipTransform t = boolean(QStringLiteral("reset"), args).value_or(false)
                          ? ClipTransform()
                          : clip.transform.value_or(ClipTransform());
    const auto scale = clamped(argument(args, QStringLiteral("scale")), ClipTransform::minScale,
                               ClipTransform::maxScale);
    if (scale)
        t.scale = *scale;
    if (const auto x = clamped(argument(args, QStringLiteral("x")), -5, 5))
        t.x = *x;
    if (const auto y = clamped(argument(args, QStringLiteral("y")), -5, 5))
        t.y = *y;
    const auto zoomSmooth = boolean(QStringLiteral("zoom_smooth"), args);
    const auto zoomFrom = clamped(argument(args, QStringLiteral("zoom_from")),
                                  ClipTransform::minScale, ClipTransform::maxScale);
    const auto adjust = [&](ZoomMove &z) {
        if (zoomSmooth)
            z.smooth = *zoomSmooth;
        if (zoomFrom) {
            // A zoom_from of about 1 means no starting zoom and is stored as empty.
            if (std::fabs(*zoomFrom - 1) <= 0.0001)
                z.from.reset();
            else
                z.from = *zoomFrom;
        }
    };
    if (const auto word = string(QStringLiteral("zoom"), args)) {
        if (*word == QStringLiteral("off")) {
            t.zoom.reset();
        } else {
            const auto mode = modeWord(*word);
            if (!mode)
                throw MCPToolError{QStringLiteral("zoom is in, in_out, out or off.")};
            // When no scale is given and the clip sits at about 1, the scale becomes 2, so the
            // zoom has something to zoom into.
            if (!scale && t.scale <= 1.01)
                t.scale = 2;
            ZoomMove z = ZoomMove::make(*mode, duration);
            const double cap = *mode == MoveMode::inOut ? duration / 2 : duration;
            const auto secondsGiven = argument(args, QStringLiteral("zoom_seconds"));
            const double d =
                secondsGiven ? std::min(cap, std::max(*secondsGiven, 0.05)) : defaultRamp(z);
            placePoints(z, *mode, d, argument(args, QStringLiteral("zoom_start")), duration);
            adjust(z);
            z.clamp(duration);
            t.zoom = z;
        }
    } else if (t.zoom) {
        adjust(*t.zoom);
    }
    if (const auto f = argument(args, QStringLiteral("focus_x")))
        t.x = focusOffset(*f, t.scale);
    if (const auto f = argument(args, QStringLiteral("focus_y")))
        t.y = focusOffset(*f, t.scale);
    applyAxis(t.xMove, args,
              {QStringLiteral("x_move"), QStringLiteral("x_from"), QStringLiteral("from_focus_x"),
               QStringLiteral("x_seconds"), QStringLiteral("x_start"), QStringLiteral("x_smooth"),
               'x'},
              t.scale, duration);
    applyAxis(t.yMove, args,
              {QStringLiteral("y_move"), QStringLiteral("y_from"), QStringLiteral("from_focus_y"),
               QStringLiteral("y_seconds"), QStringLiteral("y_start"), QStringLiteral("y_smooth"),
               'y'},
              t.scale, duration);
    t.clampOffsets();
    return t;
}

} // namespace

void setTransform(const ToolCall &c, const Done &done) {
    const QJsonObject args = c.arguments;
    auto id = std::make_shared<QUuid>();
    throughGate(
        c,
        [args, id](const Project &p) {
            const Clip clip = requireClip(args, p);
            if (clip.kind == ClipKind::text)
                throw MCPToolError{QStringLiteral("Titles are placed with set_title_style.")};
            if (clip.kind == ClipKind::audio)
                throw MCPToolError{QStringLiteral("Sound has no picture to move.")};
            // Runs once against the project as read, so that bad arguments throw here before any
            // edit is queued; the result is discarded.
            transformed(clip, args);
            *id = clip.id;
            const QUuid clipID = clip.id;
            return QList<MagicEdit>{
                MagicEdit::change(clipID, QStringLiteral("Transform"), [clipID, args](Project &q) {
                    Clip *edited = q.editClip(clipID);
                    if (!edited || !edited->canTransform())
                        return;
                    const ClipTransform t = transformed(*edited, args);
                    if (t.isIdentity())
                        edited->transform.reset();
                    else
                        edited->transform = t;
                })};
        },
        [c, id] { return describedClips(c, {*id}); }, done);
}

} // namespace MCPTools
