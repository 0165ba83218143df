#!/usr/bin/python3
"""Renders the monospaced code lines that the recogniser tests read.

Each picture holds the lines of LINES in one monospaced font, size and theme:
credential names and tokens with underscores, a dunder method, words two spaces
apart and an assignment without spaces. NanumGothicCoding sets the underscore
right under the baseline, DejaVu Sans Mono as low as its descenders.

    /usr/bin/python3 tests/unit/vision/recognition/monospace_lines/make_lines.py

Output is deterministic: fixed fonts, fixed layout.
"""

import os

from PIL import Image, ImageDraw, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
FONTS = {
    "nanum": "/usr/share/fonts/truetype/nanum/NanumGothicCoding.ttf",
    "dejavu": "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
}
THEMES = {
    "light": ((255, 255, 255), (31, 35, 40)),
    "dark": ((30, 30, 30), (212, 212, 212)),
}
SIZES = (14, 16, 18, 20)
LINES = [
    "export GITHUB_TOKEN=ghp_Rk7TmQx9bVnZc8WpYsHd6FgJ",
    "AWS_SECRET_ACCESS_KEY = wJalrXUtnFEMIK7MDENGbPxRfiCY",
    "client_secret = 'Zq8Lm3Xw7Rt2Vb9Kd'",
    "class Session: def __init__(self, token):",
    "printf '%s' first  second  third  fourth",
    "x=y; MAX_RETRY_COUNT = 5; snake_case_name",
]


def main():
    for font_name, path in FONTS.items():
        for size in SIZES:
            font = ImageFont.truetype(path, size, layout_engine=ImageFont.Layout.BASIC)
            step = round(size * 1.6)
            for theme, (paper, ink) in THEMES.items():
                image = Image.new("RGB", (36 * size, 20 + step * len(LINES)), paper)
                draw = ImageDraw.Draw(image)
                for i, line in enumerate(LINES):
                    draw.text((12, 10 + i * step), line, font=font, fill=ink)
                image.save(os.path.join(HERE, f"{font_name}_{theme}_{size}.png"), optimize=True)


if __name__ == "__main__":
    main()
