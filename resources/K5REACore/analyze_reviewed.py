"""lumo-k5's local REA rules: measure every reviewed shot of a reference video on this machine.

Usage: python3 -I -B analyze_reviewed.py REQUEST.json RESULT.json

The request names the video and its shot ranges (id, start, end in seconds from the start of
the container). The result echoes every range exactly and adds what was measured: picture
texture and palette, change between neighbouring samples, a camera-motion hint, a leaning
toward how the shot was made (a tendency, never proof) and low-confidence sound cues.

Exit status: 0 with RESULT.json written; 2 when NumPy, OpenCV, ffmpeg or ffprobe is missing;
1 for anything else (a video that cannot be read, a malformed request).
Nothing here opens a network connection; the caller runs it without a network.
"""

import json
import math
import os
import shutil
import subprocess
import sys

MISSING_DEPENDENCY = 2
FAILED = 1

# Picture samples are decoded small: the rules look at texture and motion, not detail.
SAMPLE_WIDTH = 160
SAMPLE_HEIGHT = 90
MAX_SAMPLES = 2400
MAX_RATE = 8.0
AUDIO_RATE = 8000
AUDIO_WINDOW = 0.02  # seconds per energy window


def revision():
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "revision"), encoding="utf-8") as f:
        return f.read().strip()


def run(args):
    return subprocess.run(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, check=False)


def probe(ffprobe, source):
    out = run([ffprobe, "-v", "error", "-show_streams", "-show_format", "-of", "json",
               "file:" + source])
    if out.returncode != 0:
        raise RuntimeError("ffprobe could not read the video")
    return json.loads(out.stdout.decode("utf-8"))


def start_time(info):
    try:
        return float(info.get("format", {}).get("start_time", 0.0))
    except (TypeError, ValueError):
        return 0.0


def decode_pictures(np, ffmpeg, source, rate):
    """Samples at `rate` per second from the container's start, as RGB arrays."""
    out = run([ffmpeg, "-nostdin", "-v", "error", "-i", "file:" + source, "-map", "0:v:0",
               "-vf", "fps=%r,scale=%d:%d" % (rate, SAMPLE_WIDTH, SAMPLE_HEIGHT),
               "-f", "rawvideo", "-pix_fmt", "rgb24", "-"])
    if out.returncode != 0:
        raise RuntimeError("ffmpeg could not decode the video")
    size = SAMPLE_WIDTH * SAMPLE_HEIGHT * 3
    count = len(out.stdout) // size
    frames = np.frombuffer(out.stdout[:count * size], dtype=np.uint8)
    return frames.reshape((count, SAMPLE_HEIGHT, SAMPLE_WIDTH, 3))


def decode_audio(np, ffmpeg, source):
    out = run([ffmpeg, "-nostdin", "-v", "error", "-i", "file:" + source, "-map", "0:a:0",
               "-ac", "1", "-ar", str(AUDIO_RATE), "-f", "f32le", "-"])
    if out.returncode != 0:
        return None
    return np.frombuffer(out.stdout, dtype=np.float32)


def palette95(np, frames):
    quantised = (frames >> 4).astype(np.int32)
    codes = (quantised[..., 0] << 8) | (quantised[..., 1] << 4) | quantised[..., 2]
    counts = np.sort(np.bincount(codes.ravel(), minlength=4096))[::-1]
    covered = np.cumsum(counts) / max(1, codes.size)
    return int(np.searchsorted(covered, 0.95) + 1)


def camera(np, cv2, greys, rate, scale):
    """The hint and the median pan speed in source pixels per second."""
    shifts = []
    for a, b in zip(greys, greys[1:]):
        (dx, dy), _ = cv2.phaseCorrelate(a, b)
        shifts.append((dx, dy))
    vectors = np.array(shifts)
    magnitudes = np.hypot(vectors[:, 0], vectors[:, 1])
    speed = float(np.median(magnitudes) * rate * scale)
    return vectors, magnitudes, speed


def lean(code):
    return {
        "static_hold": "静帧停留",
        "still_motion": "静态画面推移",
        "code_render": "代码／模板渲染",
        "anim_2d": "二维动画",
        "live_action": "实拍",
    }[code]


def measure_shot(np, cv2, frames, rate, source_width):
    measured = int(len(frames))
    if measured == 0:
        return {}
    greys = [cv2.cvtColor(f, cv2.COLOR_RGB2GRAY).astype(np.float32) for f in frames]
    diffs = [float(np.mean(np.abs(b - a))) for a, b in zip(greys, greys[1:])]
    pairs = len(diffs)
    duplicate = sum(1 for d in diffs if d < 0.5)
    moving = sum(1 for d in diffs if d >= 2.0)
    flats = []
    for g in greys:
        edges = np.abs(cv2.Laplacian(g, cv2.CV_32F))
        flats.append(float(np.mean(edges < 4.0)))
    flat_ratio = float(np.mean(flats))
    colours = palette95(np, frames)
    scale = source_width / float(SAMPLE_WIDTH) if source_width else 1.0

    hint = None
    pan = None
    if pairs:
        vectors, magnitudes, pan = camera(np, cv2, greys, rate, scale)
        still = max(diffs) < 0.5
        if still:
            hint = "static"
        elif float(np.median(magnitudes)) < 0.3:
            hint = "static_with_subject_motion"
        else:
            mean = vectors.mean(axis=0)
            spread = float(np.mean(np.hypot(vectors[:, 0] - mean[0], vectors[:, 1] - mean[1])))
            steady = spread < 0.5 * max(float(np.hypot(mean[0], mean[1])), 1e-6)
            if steady and flat_ratio > 0.5:
                hint = "planar_zoom_pan"
            elif steady:
                hint = "smooth_move"
            else:
                hint = "handheld_like"

    duplicate_ratio = duplicate / pairs if pairs else 0.0
    if pairs and duplicate_ratio >= 0.8:
        code, score = "static_hold", duplicate_ratio
    elif hint == "planar_zoom_pan":
        code, score = "still_motion", min(1.0, flat_ratio)
    elif colours <= 48 and flat_ratio >= 0.6:
        code, score = "code_render", min(1.0, 0.5 + flat_ratio / 2)
    elif colours <= 160 and flat_ratio >= 0.75:
        code, score = "anim_2d", flat_ratio * 0.8
    else:
        code, score = "live_action", min(1.0, 0.4 + (1.0 - flat_ratio) * 0.6)

    evidence = [
        "空间样本 %d 张，相邻帧差 %d 个。" % (measured, pairs),
        "覆盖画面 95%% 的量化颜色 %d 种；平坦区域占比 %.2f。" % (colours, flat_ratio),
    ]
    if pairs:
        evidence.append("近似重复的相邻样本占 %.2f，明显变化的样本对 %d 个。" % (duplicate_ratio, moving))
    finding = {
        "label": lean(code),
        "code": code,
        "score": round(float(score), 4),
        "evidence": evidence,
        "measuredFrames": measured,
        "measuredPairs": pairs,
        "palette95": colours,
        "flatRatio": round(flat_ratio, 4),
        "duplicateRatio": round(duplicate_ratio, 4),
        "motionPairs": moving,
    }
    if hint:
        finding["cameraHint"] = hint
    if pan is not None and math.isfinite(pan):
        finding["panPixelsPerSecond"] = round(pan, 3)
    return finding


def sound_cues(np, audio, start, end):
    """Sharp rises of energy within [start, end): at most five, all low confidence."""
    window = int(AUDIO_RATE * AUDIO_WINDOW)
    first = max(0, int(start * AUDIO_RATE))
    last = min(len(audio), int(end * AUDIO_RATE))
    if last - first < window * 4:
        return [], last > first
    part = audio[first:last]
    count = len(part) // window
    energy = np.sqrt(np.mean(part[:count * window].reshape(count, window) ** 2, axis=1) + 1e-12)
    floor = float(np.median(energy))
    cues = []
    for i in range(1, count):
        level = float(energy[i])
        if level > 0.03 and level > 6.0 * max(floor, 1e-4) and level > 3.0 * float(energy[i - 1]):
            seconds = (first + i * window) / AUDIO_RATE
            if cues and seconds - cues[-1]["seconds"] < 0.25:
                continue
            cues.append({"seconds": round(seconds, 3), "kind": "transient",
                         "label": "瞬态声响", "confidence": "low"})
            if len(cues) == 5:
                break
    return cues, True


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: analyze_reviewed.py REQUEST.json RESULT.json\n")
        return FAILED
    try:
        import numpy as np
        import cv2
    except ImportError:
        return MISSING_DEPENDENCY
    ffmpeg = shutil.which("ffmpeg")
    ffprobe = shutil.which("ffprobe")
    if not ffmpeg or not ffprobe:
        return MISSING_DEPENDENCY
    cv2.setNumThreads(1)

    try:
        with open(argv[1], encoding="utf-8") as f:
            request = json.load(f)
        source = request["source"]
        shots = request["shots"]
        info = probe(ffprobe, source)
        videos = [s for s in info.get("streams", []) if s.get("codec_type") == "video"]
        if not videos:
            return FAILED
        width = int(videos[0].get("width") or 0)
        duration = max(float(s["end"]) for s in shots) if shots else 0.0
        rate = min(MAX_RATE, MAX_SAMPLES / max(duration, 1e-3))
        frames = decode_pictures(np, ffmpeg, source, rate)
        has_audio = any(s.get("codec_type") == "audio" for s in info.get("streams", []))
        audio = decode_audio(np, ffmpeg, source) if has_audio else None
    except (OSError, ValueError, KeyError, TypeError, RuntimeError):
        return FAILED

    rows = []
    for shot in shots:
        start, end = shot["start"], shot["end"]
        first = int(math.ceil(start * rate - 1e-9))
        last = int(math.ceil(end * rate - 1e-9))
        row = {"id": shot["id"], "start": start, "end": end}
        row.update(measure_shot(np, cv2, frames[first:last], rate, width))
        if not has_audio:
            row["soundCueStatus"] = "no_track"
        elif audio is None:
            row["soundCueStatus"] = "partial"
        else:
            cues, measured = sound_cues(np, audio, start, end)
            row["soundCueStatus"] = "measured" if measured else "partial"
            row["soundCues"] = cues
        rows.append(row)

    text = json.dumps({"revision": revision(), "rows": rows}, ensure_ascii=False,
                      allow_nan=False)
    partial = argv[2] + ".partial"
    with open(partial, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(partial, argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
