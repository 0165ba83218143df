#!/usr/bin/python3
"""1080p screens for the stream benchmark, as PNG files OUTDIR/KIND-NN.png.

    stream_screens.py clock OUTDIR FRAMES DESKTOP.png   the desktop fixture, its top-bar clock
                                                        ticking a minute a frame
    stream_screens.py chat OUTDIR FRAMES                a chat window that gets one message a
                                                        frame and scrolls once it is full
"""

import random
import sys

from PIL import Image, ImageDraw, ImageFont

SANS = "/usr/share/fonts/truetype/nanum/NanumGothic.ttf"


def clock(outdir, frames, desktop):
    base = Image.open(desktop).convert("RGB")
    font = ImageFont.truetype(SANS, 16)
    bar = base.getpixel((880, 3))
    for i in range(frames):
        image = base.copy()
        draw = ImageDraw.Draw(image)
        draw.rectangle((860, 0, 1080, 26), fill=bar)
        draw.text((970, 14), f"9월 12일 오후 2시 {(5 + i) % 60:02d}분", fill=(235, 235, 235),
                  font=font, anchor="mm")
        image.save(f"{outdir}/clock-{i:02d}.png")


def chat(outdir, frames):
    rng = random.Random(17)
    font = ImageFont.truetype(SANS, 22)
    names = ["김민수", "이서연", "Alex", "박지훈", "Dana", "최유진"]
    words = ["배포", "일정", "회의", "확인", "부탁", "드립니다", "the", "build", "passed", "review",
             "tomorrow", "서버", "로그", "please", "check", "노트", "release", "오늘", "ticket"]
    extras = ["kim.minsu@example.com", "010-3141-5926", "https://otterpay.co.kr/faq",
              "10.24.8.17", "dev@otterlabs.kr"]
    messages = []
    for n in range(12 + frames):
        text = " ".join(rng.choice(words) for _ in range(rng.randint(3, 9)))
        if n % 4 == 1:
            text += " " + extras[n // 4 % len(extras)]
        messages.append(f"{names[n % len(names)]}: {text}")
    rows = 22  # lines the window holds; older ones scroll out at the top
    for i in range(frames):
        image = Image.new("RGB", (1920, 1080), (246, 247, 249))
        draw = ImageDraw.Draw(image)
        draw.rectangle((0, 0, 1920, 56), fill=(48, 52, 64))
        draw.text((40, 28), "팀 채팅 — #release", fill=(240, 240, 240), font=font, anchor="lm")
        draw.rectangle((0, 56, 320, 1080), fill=(232, 234, 238))
        for k, channel in enumerate(["#general", "#release", "#ops", "#random"]):
            draw.text((40, 100 + 44 * k), channel, fill=(60, 60, 70), font=font, anchor="lm")
        shown = messages[: 12 + i][-rows:]
        for k, message in enumerate(shown):
            draw.text((360, 96 + 44 * k), message, fill=(30, 30, 36), font=font, anchor="lm")
        image.save(f"{outdir}/chat-{i:02d}.png")


def main():
    kind, outdir, frames = sys.argv[1], sys.argv[2], int(sys.argv[3])
    if kind == "clock":
        clock(outdir, frames, sys.argv[4])
    elif kind == "chat":
        chat(outdir, frames)
    else:
        raise SystemExit(f"unknown kind {kind}")


if __name__ == "__main__":
    main()
