#include "platform/vision/ImageClassifier.h"

#include <gtest/gtest.h>

// The cascades are read with the first picture, not when the classifier is made: the scene
// tag store makes it as the first window opens, which must not wait for megabytes of XML.
TEST(ImageClassifierTest, CascadesAreReadOnTheFirstPicture) {
    const auto classifier = ImageClassifier::cascades();
    ASSERT_TRUE(classifier) << "opencv-data's cascades are missing";
    EXPECT_EQ(classifier->name(), QStringLiteral("haar1"));
    EXPECT_FALSE(ImageClassifier::cascadesLoaded(*classifier));
    QImage picture(96, 64, QImage::Format_RGB32);
    picture.fill(Qt::gray);
    EXPECT_TRUE(classifier->classify(picture).isEmpty());
    EXPECT_TRUE(ImageClassifier::cascadesLoaded(*classifier));
}
