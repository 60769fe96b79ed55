// lumo_heif_still IN OUT [--turn-90]: writes the picture IN (any format Qt reads) to OUT as a
// HEIF still through libheif's HEVC encoder, optionally stored turned a quarter clockwise.
// Exits 3 where libheif has no HEVC encoder.
//
// Tests make their HEIF fixtures with this program rather than in their own process: x265,
// which libheif encodes with, runs worker threads and reads past its own buffers, and a test
// program should hold only the code it tests.
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QString>

#include <libheif/heif.h>

#include <cstdio>
#include <cstring>

int main(int argc, char *argv[]) {
    const bool turn = argc == 4 && std::strcmp(argv[3], "--turn-90") == 0;
    if (argc != 3 && !turn) {
        std::fprintf(stderr, "usage: lumo_heif_still IN OUT [--turn-90]\n");
        return 2;
    }
    const QImage source =
        QImage(QString::fromLocal8Bit(argv[1])).convertToFormat(QImage::Format_RGB888);
    if (source.isNull()) {
        std::fprintf(stderr, "lumo_heif_still: cannot read %s\n", argv[1]);
        return 1;
    }
    heif_init(nullptr);
    heif_context *context = heif_context_alloc();
    heif_encoder *encoder = nullptr;
    heif_image *image = nullptr;
    heif_error error =
        heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder);
    if (error.code != heif_error_Ok) {
        std::fprintf(stderr, "lumo_heif_still: libheif offers no HEVC encoder here\n");
        heif_context_free(context);
        return 3;
    }
    heif_encoder_set_lossy_quality(encoder, 90);
    error = heif_image_create(source.width(), source.height(), heif_colorspace_RGB,
                              heif_chroma_interleaved_RGB, &image);
    if (error.code == heif_error_Ok)
        error = heif_image_add_plane(image, heif_channel_interleaved, source.width(),
                                     source.height(), 8);
    if (error.code == heif_error_Ok) {
        int stride = 0;
        uint8_t *plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
        for (int y = 0; y < source.height(); ++y)
            std::memcpy(plane + y * stride, source.constScanLine(y), size_t(source.width()) * 3);
        heif_encoding_options *options = heif_encoding_options_alloc();
        if (turn)
            options->image_orientation = heif_orientation_rotate_90_cw;
        error = heif_context_encode_image(context, image, encoder, options, nullptr);
        heif_encoding_options_free(options);
    }
    if (error.code == heif_error_Ok)
        error = heif_context_write_to_file(context, argv[2]);
    if (image)
        heif_image_release(image);
    if (encoder)
        heif_encoder_release(encoder);
    heif_context_free(context);
    heif_deinit();
    if (error.code != heif_error_Ok) {
        std::fprintf(stderr, "lumo_heif_still: %s\n", error.message ? error.message : "failed");
        QFile::remove(QString::fromLocal8Bit(argv[2]));
        return 1;
    }
    return 0;
}
