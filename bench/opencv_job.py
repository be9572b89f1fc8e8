# SPDX-License-Identifier: MIT
# The reference job of the whole-job benchmark: OpenCV reads a picture, turns it by an angle into a canvas that fits it, and writes it.
import sys

import cv2


def main():
    source, target, degrees = sys.argv[1], sys.argv[2], float(sys.argv[3])
    image = cv2.imread(source, cv2.IMREAD_UNCHANGED)
    height, width = image.shape[:2]
    # OpenCV's positive angle turns counter-clockwise; the command line's turns clockwise.
    matrix = cv2.getRotationMatrix2D((width / 2, height / 2), -degrees, 1.0)
    cosine, sine = abs(matrix[0, 0]), abs(matrix[0, 1])
    turned_width = int(round(height * sine + width * cosine))
    turned_height = int(round(width * sine + height * cosine))
    matrix[0, 2] += turned_width / 2 - width / 2
    matrix[1, 2] += turned_height / 2 - height / 2
    turned = cv2.warpAffine(image, matrix, (turned_width, turned_height), flags=cv2.INTER_NEAREST,
                            borderMode=cv2.BORDER_CONSTANT, borderValue=(255, 255, 255))
    # The same settings as the command line's writers: JPEG quality 90, PNG at zlib level 7.
    parameters = []
    if target.lower().endswith(".jpg"):
        parameters = [cv2.IMWRITE_JPEG_QUALITY, 90]
    elif target.lower().endswith(".png"):
        parameters = [cv2.IMWRITE_PNG_COMPRESSION, 7]
    if not cv2.imwrite(target, turned, parameters):
        sys.exit("cannot write " + target)


if __name__ == "__main__":
    main()
