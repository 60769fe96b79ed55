// FFmpeg's and libheif's libraries, opened the first time media needs them rather than bound
// as the program starts: together with the codec libraries they bring they are over a hundred
// shared objects, most of the loader's time before main, and the first window needs none.
//
// The program calls their functions as usual; each function it calls is defined once in
// AvLibraries.cpp (hidden, so it never stands in for the library's own) and forwards to the
// function looked up in the library opened by its soname. Any thread may call these; the
// libraries are opened once per run.
#pragma once

#include <QString>
#include <QStringList>

namespace AvLibraries {

// Empty once FFmpeg's libraries are open, else why they can't be ("Couldn't load FFmpeg's
// libraries: ..."). Opens them on the first call; a later call waits for a load under way.
// Media openers ask this first and report the sentence as their open error.
QString loadFFmpeg();
// Why FFmpeg's libraries couldn't be opened, as `loadFFmpeg` said it, once a load has failed;
// empty while they are open, loading or not yet asked for. Never opens them nor waits, so a view
// may ask while it paints.
QString ffmpegProblem();
// The same for libheif, which decodes HEIF stills; its decoders are registered (heif_init) once
// it is open.
QString loadHeif();

// Opens both on a thread of its own, so the first file read does not wait for the loader.
// Called once the first window shows: the loader's lock would otherwise hold up the plugins
// Qt opens while it builds the window. Joined by `finishLoading` or at exit.
void startLoading();
void finishLoading();

// The sonames opened, from the headers built against ("libavcodec.so.59").
QStringList ffmpegSonames();
QString heifSoname();

// For a test in a process of its own: the sonames to open instead of FFmpeg's, before any
// load.
void useFFmpegSonamesForTesting(const QStringList &sonames);

// Opens `sonames` and looks up `count` functions `names` into `table`; empty when all were
// found, else the loader's reason. The libraries stay open for the rest of the run.
QString openLibraries(const QStringList &sonames, const char *const *names, void **table,
                      int count);

} // namespace AvLibraries
