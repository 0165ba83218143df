#!/usr/bin/python3
"""Reads and checks the live stream that `ottercap record --live` writes to descriptor 3.

  live_stream.py summary FILE    one JSON object describing the stream (see summarize());
                                 exit 0 when it parses (a truncated tail included), 1 when it
                                 is malformed, 2 on bad usage
  live_stream.py fixture FILE [--reorder] [--frames N] [--resize]
                                 writes a stream made with ffmpeg's libx264 (no B-frames and
                                 zero latency unless --reorder; --resize switches the size for
                                 the last third, so a second configuration follows)
  live_stream.py selftest        checks this module and webcodecs_decode.py against such
                                 streams; exit 0 when all hold

As a module: parse(data) (Malformed, Truncated), to_annexb(messages), ffmpeg_decode(annexb),
ffmpeg_decode_count(annexb), encode_fixture(path, reorder), summarize(data).

Stream: messages of length (4, big-endian, bytes that follow) | type (1) | body. Type 0 is a
configuration (compact JSON with "codec", "width", "height", "description" = Base64 avcC), type 1
a frame (key flag (1) | timestamp (8, little-endian double, seconds) | AVCC data, 4-byte NAL
lengths).
"""
import base64
import json
import math
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

CONFIGURATION, FRAME = 0, 1
CONFIG_KEYS = {"codec", "width", "height", "description"}
HIGH_PROFILES = (100, 110, 122, 244)
# Profiles whose SPS carries chroma format, bit depths and scaling lists.
CHROMA_PROFILES = (100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135)
START_CODE = b"\x00\x00\x00\x01"


class Malformed(ValueError):
    """The stream breaks the format; `index` is the offending message's position."""

    def __init__(self, index, text):
        super().__init__(f"message {index}: {text}")
        self.index = index


class Truncated(Exception):
    """The stream ends inside a message. A reader that closed mid-message leaves this, so the
    complete messages before it come along in `messages`; `tail` counts the bytes left over."""

    def __init__(self, messages, tail, index):
        super().__init__(f"message {index} is cut off: {tail} bytes after the last whole message")
        self.messages = messages
        self.tail = tail
        self.index = index


# --- H.264 bitstream -------------------------------------------------------------------------

def unescape(nal):
    """The RBSP of a NAL unit: emulation prevention bytes (00 00 03) removed."""
    out = bytearray()
    zeros = 0
    for byte in nal:
        if zeros >= 2 and byte == 3:
            zeros = 0
            continue
        out.append(byte)
        zeros = zeros + 1 if byte == 0 else 0
    return bytes(out)


class Bits:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def u(self, n):
        value = 0
        for _ in range(n):
            if self.pos >= len(self.data) * 8:
                raise ValueError("bitstream ends early")
            value = (value << 1) | ((self.data[self.pos >> 3] >> (7 - (self.pos & 7))) & 1)
            self.pos += 1
        return value

    def ue(self):
        zeros = 0
        while self.u(1) == 0:
            zeros += 1
            if zeros > 31:
                raise ValueError("exp-Golomb code too long")
        return (1 << zeros) - 1 + self.u(zeros)

    def se(self):
        k = self.ue()
        return (k + 1) // 2 if k & 1 else -(k // 2)


def _skip_scaling_list(bits, size):
    last = next_scale = 8
    for _ in range(size):
        if next_scale:
            next_scale = (last + bits.se() + 256) % 256
        last = next_scale or last


def _skip_hrd(bits):
    count = bits.ue() + 1
    bits.u(4), bits.u(4)
    for _ in range(count):
        bits.ue(), bits.ue(), bits.u(1)
    bits.u(5), bits.u(5), bits.u(5), bits.u(5)


def parse_sps(nal):
    """The fields of a sequence parameter set (NAL unit with its header byte) that the avcC,
    the picture size, slice headers and the reorder check need."""
    bits = Bits(unescape(nal[1:]))
    sps = {"profile": bits.u(8), "constraints": bits.u(8), "level": bits.u(8)}
    sps["id"] = bits.ue()
    sps.update(chroma_format=1, separate_planes=0, bit_depth_luma=8, bit_depth_chroma=8)
    if sps["profile"] in CHROMA_PROFILES:
        sps["chroma_format"] = bits.ue()
        if sps["chroma_format"] == 3:
            sps["separate_planes"] = bits.u(1)
        sps["bit_depth_luma"] = bits.ue() + 8
        sps["bit_depth_chroma"] = bits.ue() + 8
        bits.u(1)  # qpprime_y_zero_transform_bypass
        if bits.u(1):
            for i in range(8 if sps["chroma_format"] != 3 else 12):
                if bits.u(1):
                    _skip_scaling_list(bits, 16 if i < 6 else 64)
    sps["log2_max_frame_num"] = bits.ue() + 4
    sps["poc_type"] = bits.ue()
    if sps["poc_type"] == 0:
        sps["log2_max_poc_lsb"] = bits.ue() + 4
    elif sps["poc_type"] == 1:
        bits.u(1)
        bits.se(), bits.se()
        for _ in range(bits.ue()):
            bits.se()
    bits.ue()  # max_num_ref_frames
    bits.u(1)
    width_mbs = bits.ue() + 1
    height_units = bits.ue() + 1
    sps["frame_mbs_only"] = bits.u(1)
    if not sps["frame_mbs_only"]:
        bits.u(1)
    bits.u(1)
    crop = [0, 0, 0, 0]
    if bits.u(1):
        crop = [bits.ue() for _ in range(4)]
    chroma_array = 0 if sps["separate_planes"] else sps["chroma_format"]
    unit_x = 1 if chroma_array in (0, 3) else 2
    unit_y = (2 - sps["frame_mbs_only"]) * (2 if chroma_array == 1 else 1)
    sps["width"] = width_mbs * 16 - unit_x * (crop[0] + crop[1])
    sps["height"] = (2 - sps["frame_mbs_only"]) * height_units * 16 - unit_y * (crop[2] + crop[3])
    # Without a bitstream restriction a decoder may assume the worst and hold frames back.
    sps["max_num_reorder_frames"] = None
    if bits.u(1):
        if bits.u(1) and bits.u(8) == 255:
            bits.u(16), bits.u(16)
        if bits.u(1):
            bits.u(1)
        if bits.u(1):
            bits.u(3), bits.u(1)
            if bits.u(1):
                bits.u(8), bits.u(8), bits.u(8)
        if bits.u(1):
            bits.ue(), bits.ue()
        if bits.u(1):
            bits.u(32), bits.u(32), bits.u(1)
        nal_hrd = bits.u(1)
        if nal_hrd:
            _skip_hrd(bits)
        vcl_hrd = bits.u(1)
        if vcl_hrd:
            _skip_hrd(bits)
        if nal_hrd or vcl_hrd:
            bits.u(1)
        bits.u(1)  # pic_struct_present
        if bits.u(1):
            bits.u(1)
            bits.ue(), bits.ue(), bits.ue(), bits.ue()
            sps["max_num_reorder_frames"] = bits.ue()
            bits.ue()
    return sps


def build_avcc(sps_nal, pps_nal):
    """An AVCDecoderConfigurationRecord with one SPS and one PPS and 4-byte NAL lengths."""
    sps = parse_sps(sps_nal)
    record = bytearray([1, sps_nal[1], sps_nal[2], sps_nal[3], 0xFF, 0xE1])
    record += struct.pack(">H", len(sps_nal)) + sps_nal
    record += bytes([1]) + struct.pack(">H", len(pps_nal)) + pps_nal
    if sps["profile"] in HIGH_PROFILES:
        record += bytes([0xFC | sps["chroma_format"], 0xF8 | (sps["bit_depth_luma"] - 8),
                         0xF8 | (sps["bit_depth_chroma"] - 8), 0])
    return bytes(record)


def parse_avcc(avcc):
    """SPS and PPS lists of an avcC; ValueError when it is not one with 4-byte NAL lengths."""
    if len(avcc) < 7:
        raise ValueError(f"avcC of {len(avcc)} bytes")
    if avcc[0] != 1:
        raise ValueError(f"avcC version {avcc[0]}")
    if avcc[4] & 3 != 3:
        raise ValueError(f"avcC NAL length size {(avcc[4] & 3) + 1}, expected 4")
    pos = 5
    lists = []
    for mask in (0x1F, 0xFF):
        if pos >= len(avcc):
            raise ValueError("avcC ends before its parameter set count")
        count = avcc[pos] & mask
        pos += 1
        units = []
        for _ in range(count):
            if pos + 2 > len(avcc):
                raise ValueError("avcC ends inside a parameter set length")
            size = struct.unpack_from(">H", avcc, pos)[0]
            pos += 2
            if size == 0 or pos + size > len(avcc):
                raise ValueError("avcC parameter set runs past its end")
            units.append(avcc[pos:pos + size])
            pos += size
        lists.append(units)
    if not lists[0] or not lists[1]:
        raise ValueError("avcC without SPS or PPS")
    return lists[0], lists[1]


def annexb_nals(stream):
    """NAL units of an Annex B stream (3- and 4-byte start codes)."""
    starts = []
    i = stream.find(b"\x00\x00\x01")
    while i >= 0:
        starts.append(i + 3)
        i = stream.find(b"\x00\x00\x01", i + 3)
    nals = []
    for n, start in enumerate(starts):
        end = starts[n + 1] - 3 if n + 1 < len(starts) else len(stream)
        nal = stream[start:end].rstrip(b"\x00") if n + 1 < len(starts) else stream[start:end]
        if nal:
            nals.append(nal)
    return nals


# --- the message format ----------------------------------------------------------------------

def codec_string(avcc):
    return "avc1." + avcc[1:4].hex()


def configuration_message(avcc, width, height):
    text = json.dumps({"codec": codec_string(avcc), "width": width, "height": height,
                       "description": base64.b64encode(avcc).decode()}, separators=(",", ":"))
    body = bytes([CONFIGURATION]) + text.encode()
    return struct.pack(">I", len(body)) + body


def frame_message(key, timestamp, nals):
    data = b"".join(struct.pack(">I", len(n)) + n for n in nals)
    body = bytes([FRAME, 1 if key else 0]) + struct.pack("<d", timestamp) + data
    return struct.pack(">I", len(body)) + body


def _no_duplicates(pairs):
    keys = [k for k, _ in pairs]
    if len(keys) != len(set(keys)):
        raise ValueError("duplicate key")
    return dict(pairs)


def _parse_configuration(index, body):
    try:
        text = body.decode("utf-8")
        config = json.loads(text, object_pairs_hook=_no_duplicates)
    except ValueError as error:
        raise Malformed(index, f"configuration is not JSON: {error}") from None
    if not isinstance(config, dict):
        raise Malformed(index, "configuration is not a JSON object")
    if set(config) != CONFIG_KEYS:
        raise Malformed(index, f"configuration keys {sorted(config)}, expected "
                               f"{sorted(CONFIG_KEYS)}")
    if json.dumps(config, separators=(",", ":"), ensure_ascii=False) != text:
        raise Malformed(index, "configuration JSON is not compact")
    for key in ("width", "height"):
        value = config[key]
        if type(value) is not int or value <= 0:
            raise Malformed(index, f"configuration {key} {value!r} is not a positive integer")
    if not isinstance(config["codec"], str) or not isinstance(config["description"], str):
        raise Malformed(index, "configuration codec and description must be strings")
    try:
        avcc = base64.b64decode(config["description"], validate=True)
    except ValueError:
        raise Malformed(index, "description is not Base64") from None
    if base64.b64encode(avcc).decode() != config["description"]:
        raise Malformed(index, "description is not padded standard Base64")
    if len(avcc) < 4:
        raise Malformed(index, f"avcC of {len(avcc)} bytes cannot configure a decoder")
    if config["codec"] != codec_string(avcc):
        raise Malformed(index, f"codec {config['codec']!r} does not match the avcC "
                               f"({codec_string(avcc)})")
    try:
        sps, pps = parse_avcc(avcc)
    except ValueError as error:
        raise Malformed(index, str(error)) from None
    return {"index": index, "type": CONFIGURATION, "config": config, "avcc": avcc,
            "sps": sps, "pps": pps}


def _parse_frame(index, body):
    if len(body) < 9:
        raise Malformed(index, f"frame body of {len(body)} bytes, shorter than its header")
    if body[0] not in (0, 1):
        raise Malformed(index, f"key flag {body[0]}")
    timestamp = struct.unpack_from("<d", body, 1)[0]
    if not math.isfinite(timestamp):
        raise Malformed(index, f"timestamp {timestamp}")
    data = body[9:]
    if not data:
        raise Malformed(index, "frame without data")
    pos = 0
    nals = []
    while pos < len(data):
        if pos + 4 > len(data):
            raise Malformed(index, f"NAL length at byte {pos} runs past the frame")
        size = struct.unpack_from(">I", data, pos)[0]
        if size == 0:
            raise Malformed(index, f"empty NAL unit at byte {pos}")
        if pos + 4 + size > len(data):
            raise Malformed(index, f"NAL unit of {size} bytes at byte {pos} runs past the frame "
                                   f"({len(data)} bytes)")
        nals.append(data[pos + 4:pos + 4 + size])
        pos += 4 + size
    return {"index": index, "type": FRAME, "key": body[0] == 1, "timestamp": timestamp,
            "data": data, "nals": nals}


def parse(data):
    """The messages of a stream, in order. Malformed when the stream breaks the format (the
    decoder of the parent could not take it); Truncated when it ends inside a message."""
    messages = []
    pos = 0
    configured = False
    while pos < len(data):
        index = len(messages)
        if pos + 4 > len(data):
            raise Truncated(messages, len(data) - pos, index)
        length = struct.unpack_from(">I", data, pos)[0]
        if length == 0:
            raise Malformed(index, "length 0 leaves no type")
        if pos + 4 + length > len(data):
            raise Truncated(messages, len(data) - pos, index)
        kind, body = data[pos + 4], data[pos + 5:pos + 4 + length]
        if kind == CONFIGURATION:
            message = _parse_configuration(index, body)
            configured = True
        elif kind == FRAME:
            message = _parse_frame(index, body)
            if not configured:
                raise Malformed(index, "frame before any configuration")
            if messages[-1]["type"] == CONFIGURATION and not message["key"]:
                raise Malformed(index, "a configuration is followed by a non-key frame")
        else:
            raise Malformed(index, f"unknown type {kind}")
        messages.append(message)
        pos += 4 + length
    return messages


def to_annexb(messages):
    """An Annex B elementary stream of the frames, the current SPS and PPS before every key
    frame (a decoder joining there needs nothing else)."""
    out = bytearray()
    config = None
    for m in messages:
        if m["type"] == CONFIGURATION:
            config = m
            continue
        if m["key"] and config is not None:
            for nal in config["sps"] + config["pps"]:
                out += START_CODE + nal
        for nal in m["nals"]:
            out += START_CODE + nal
    return bytes(out)


def ffmpeg_decode(annexb):
    """(frames ffmpeg decodes from an Annex B stream, its error output)."""
    run = subprocess.run(
        ["ffmpeg", "-nostdin", "-v", "error", "-f", "h264", "-i", "-", "-fps_mode", "passthrough",
         "-f", "framemd5", "-"], input=annexb, capture_output=True)
    lines = run.stdout.decode(errors="replace").splitlines()
    count = sum(1 for line in lines if line.strip() and not line.startswith("#"))
    errors = run.stderr.decode(errors="replace").strip().splitlines()
    # A broken stream makes ffmpeg repeat itself for every frame; the start tells enough.
    if len(errors) > 10:
        errors = errors[:10] + [f"... {len(errors) - 10} more lines"]
    errors = "\n".join(errors)
    if run.returncode != 0 and not errors:
        errors = f"ffmpeg exited with status {run.returncode}"
    return count, errors


def ffmpeg_decode_count(annexb):
    """Frames ffmpeg decodes; RuntimeError with its output when it reports errors."""
    count, errors = ffmpeg_decode(annexb)
    if errors:
        raise RuntimeError(f"ffmpeg: {errors}")
    return count


def summarize(data):
    """The summary printed by `summary`; Malformed propagates. Keys: messages, configurations,
    frames (counts); key_frames (positions among the frames); first_types (of the first two
    messages); first_key, first_timestamp (of the first frame); monotonic (timestamps never go
    back); codecs, sizes (width and height), sps_sizes, max_num_reorder_frames (None without a
    bitstream restriction), one each per configuration; truncated_tail (bytes of a message cut
    off at the end); ffmpeg_frames (decoded from to_annexb), ffmpeg_errors (its error output)."""
    tail = 0
    try:
        messages = parse(data)
    except Truncated as cut:
        messages, tail = cut.messages, cut.tail
    frames = [m for m in messages if m["type"] == FRAME]
    configs = [m for m in messages if m["type"] == CONFIGURATION]
    times = [f["timestamp"] for f in frames]
    decoded, errors = ffmpeg_decode(to_annexb(messages)) if frames else (0, "")
    reorder, sps_sizes = [], []
    for c in configs:
        try:
            sps = parse_sps(c["sps"][0])
            reorder.append(sps["max_num_reorder_frames"])
            sps_sizes.append([sps["width"], sps["height"]])
        except ValueError:
            reorder.append("unreadable SPS")
            sps_sizes.append("unreadable SPS")
    return {
        "messages": len(messages),
        "configurations": len(configs),
        "frames": len(frames),
        "key_frames": [n for n, f in enumerate(frames) if f["key"]],
        "first_types": [m["type"] for m in messages[:2]],
        "first_key": frames[0]["key"] if frames else None,
        "first_timestamp": frames[0]["timestamp"] if frames else None,
        "monotonic": all(b >= a for a, b in zip(times, times[1:])),
        "codecs": [c["config"]["codec"] for c in configs],
        "sizes": [[c["config"]["width"], c["config"]["height"]] for c in configs],
        "sps_sizes": sps_sizes,
        "max_num_reorder_frames": reorder,
        "truncated_tail": tail,
        "ffmpeg_frames": decoded,
        "ffmpeg_errors": errors,
    }


# --- fixtures --------------------------------------------------------------------------------

def _first_mb(nal):
    return Bits(unescape(nal[1:8])).ue()


def access_units(nals):
    """Groups Annex B NAL units into pictures: a slice starting at macroblock 0 opens one, and
    the non-slice units just before it belong to it."""
    units, pending = [], []
    for nal in nals:
        kind = nal[0] & 0x1F
        if kind in (1, 5):
            if _first_mb(nal) == 0 or not units:
                units.append(pending + [nal])
            else:
                units[-1] += pending + [nal]
            pending = []
        else:
            pending.append(nal)
    if units:
        units[-1] += pending
    return units


def _picture_order(nal, sps, state):
    """Picture order count of a slice (POC types 0 and 2, frames only, as x264 writes them)."""
    bits = Bits(unescape(nal[1:40]))
    bits.ue(), bits.ue(), bits.ue()
    if sps["separate_planes"]:
        bits.u(2)
    frame_num = bits.u(sps["log2_max_frame_num"])
    if not sps["frame_mbs_only"] and bits.u(1):
        raise ValueError("field pictures are not supported")
    idr = nal[0] & 0x1F == 5
    if idr:
        bits.ue()
        state.update(msb=0, lsb=0, frame_num=0, offset=0)
    if sps["poc_type"] == 2:  # output order is decoding order; frame_num wraps around
        if frame_num < state["frame_num"]:
            state["offset"] += 1 << sps["log2_max_frame_num"]
        state["frame_num"] = frame_num
        return state["offset"] + frame_num
    if sps["poc_type"] != 0:
        raise ValueError(f"POC type {sps['poc_type']} is not supported")
    lsb = bits.u(sps["log2_max_poc_lsb"])
    half = 1 << (sps["log2_max_poc_lsb"] - 1)
    msb = state["msb"]
    if lsb < state["lsb"] and state["lsb"] - lsb >= half:
        msb += 2 * half
    elif lsb > state["lsb"] and lsb - state["lsb"] > half:
        msb -= 2 * half
    if nal[0] & 0x60:  # reference pictures anchor the next wrap-around
        state.update(msb=msb, lsb=lsb)
    return msb + lsb


def annexb_to_messages(stream, first_frame=0):
    """The pictures of an x264 Annex B stream in decoding order: key flag, the avcC and size of
    its parameter sets, its NAL units without parameter sets and delimiters, and its position
    in display order (counted from `first_frame`)."""
    units = access_units(annexb_nals(stream))
    sps_nal = pps_nal = sps = None
    state = {"msb": 0, "lsb": 0, "frame_num": 0, "offset": 0}
    pictures = []
    for unit in units:
        for nal in unit:
            if nal[0] & 0x1F == 7:
                sps_nal, sps = nal, parse_sps(nal)
            elif nal[0] & 0x1F == 8:
                pps_nal = nal
        slice_nal = next(n for n in unit if n[0] & 0x1F in (1, 5))
        key = slice_nal[0] & 0x1F == 5
        pictures.append({"key": key, "poc": _picture_order(slice_nal, sps, state),
                         "avcc": build_avcc(sps_nal, pps_nal),
                         "size": (sps["width"], sps["height"]),
                         "nals": [n for n in unit if n[0] & 0x1F not in (7, 8, 9)]})
    # Display position: rank of the picture order count within its IDR period.
    start = 0
    for n in range(1, len(pictures) + 1):
        if n == len(pictures) or pictures[n]["key"]:
            period = sorted(range(start, n), key=lambda i: pictures[i]["poc"])
            for rank, i in enumerate(period):
                pictures[i]["position"] = first_frame + start + rank
            start = n
    return pictures


def encode_fixture(path, reorder, frames=60, resize=False, fps=30):
    """Writes a stream of testsrc2 encoded by libx264 (High profile, a key frame every 30
    frames): no B-frames with zero-latency tuning, or with two B-frames when `reorder`. With
    `resize` the last third is a separate 240x180 encode (cropped from whole macroblocks), so
    its key frame brings a new configuration."""
    segments = [(320, 240, frames - frames // 3), (240, 180, frames // 3)] if resize \
        else [(320, 240, frames)]
    options = ["-bf", "2"] if reorder else ["-bf", "0", "-tune", "zerolatency"]
    out = bytearray()
    avcc = None
    done = 0
    for width, height, count in segments:
        stream = subprocess.run(
            ["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
             f"testsrc2=size={width}x{height}:rate={fps}", "-frames:v", str(count),
             "-c:v", "libx264", "-pix_fmt", "yuv420p", "-profile:v", "high", "-g", "30",
             *options, "-f", "h264", "-"], capture_output=True, check=True).stdout
        for picture in annexb_to_messages(stream, done):
            if picture["key"] and picture["avcc"] != avcc:
                avcc = picture["avcc"]
                out += configuration_message(avcc, *picture["size"])
            out += frame_message(picture["key"], picture["position"] / fps, picture["nals"])
        done += count
    with open(path, "wb") as f:
        f.write(out)


# --- self-test -------------------------------------------------------------------------------

def _offsets(data):
    """Byte offset of each message."""
    pos, offsets = 0, []
    while pos + 4 <= len(data):
        offsets.append(pos)
        pos += 4 + struct.unpack_from(">I", data, pos)[0]
    return offsets


def noise_key_frame(data, messages):
    """The stream with the slice data of its first frame replaced by noise."""
    noise = random.Random(1)
    first = next(m for m in messages if m["type"] == FRAME)
    nals = [n[:4] + bytes(noise.randrange(256) for _ in range(len(n) - 4))
            if n[0] & 0x1F in (1, 5) else n for n in first["nals"]]
    offsets = _offsets(data)
    return (data[:offsets[first["index"]]] + frame_message(True, first["timestamp"], nals) +
            data[offsets[first["index"] + 1]:])


def held_back_in(timeline, chunks):
    """Chunks whose frame did not come out before the next went in, read from the page's
    timeline alone (a check on how the page pairs frames with chunks)."""
    held, pending = [], None
    for event in timeline + [["flush"]]:
        if event[0] == "out" and pending is not None and \
                chunks[pending]["timestamp"] == event[1]:
            pending = None
        elif event[0] in ("in", "flush"):
            if pending is not None:
                held.append(pending)
            pending = event[1] if event[0] == "in" else None
    return held


def selftest():
    here = os.path.dirname(os.path.abspath(__file__))
    failed = 0

    def check(name, ok, detail=""):
        nonlocal failed
        print(f"{'ok  ' if ok else 'FAIL'} {name}{'' if ok else ': ' + str(detail)[:1500]}")
        failed += not ok

    def malformed_at(data):
        try:
            parse(data)
        except Malformed as error:
            return error.index, str(error)
        except Truncated as error:
            return None, str(error)
        return None, "accepted"

    def cli(*args):
        run = subprocess.run([sys.executable, *args], capture_output=True, text=True)
        try:
            result = json.loads(run.stdout)
        except ValueError:
            result = {"stdout": run.stdout[-2000:], "stderr": run.stderr[-2000:]}
        return run.returncode, result

    with tempfile.TemporaryDirectory() as tmp:
        good, reordered = os.path.join(tmp, "good.bin"), os.path.join(tmp, "reorder.bin")
        encode_fixture(good, reorder=False, resize=True)
        encode_fixture(reordered, reorder=True, frames=12)
        data = open(good, "rb").read()
        messages = parse(data)
        offsets = _offsets(data)

        # Strictness: each broken message is named by its index.
        def replace(index, message):
            return data[:offsets[index]] + message + data[offsets[index + 1]:]

        avcc = messages[0]["avcc"]
        config = messages[0]["config"]

        def config_text(text):
            body = b"\x00" + text.encode()
            return struct.pack(">I", len(body)) + body

        def config_json(**changes):
            fields = {k: v for k, v in dict(config, **changes).items() if v is not None}
            return config_text(json.dumps(fields, separators=(",", ":")))

        other_level = codec_string(avcc[:3] + bytes([avcc[3] + 1]))
        cases = {
            "unknown type": (3, data[offsets[3]:offsets[3] + 4] + b"\x02" +
                             data[offsets[3] + 5:offsets[4]], "unknown type"),
            "bad JSON": (0, config_text('{"codec":"avc1.640015",'), "not JSON"),
            "an extra key": (0, config_json(fps=30), "keys"),
            "a missing key": (0, config_json(height=None), "keys"),
            "a codec not matching the avcC": (0, config_json(codec=other_level), "does not match"),
            "an avcC under 4 bytes": (0, config_json(
                codec=codec_string(avcc), description=base64.b64encode(avcc[:3]).decode()),
                "cannot configure"),
        }
        for name, (index, message, words) in cases.items():
            got, text = malformed_at(replace(index, message))
            check(f"malformed: {name} is reported at message {index}",
                  got == index and words in text, text)

        frame = messages[5]
        longer = struct.pack(">I", len(frame["nals"][0]) + 1) + frame["nals"][0]
        body = bytes([FRAME, 0]) + struct.pack("<d", frame["timestamp"]) + longer
        got, text = malformed_at(replace(5, struct.pack(">I", len(body)) + body))
        check("malformed: a NAL length running past its frame is reported at message 5",
              got == 5 and "runs past" in text, text)

        # A stream cut inside a message keeps the whole messages before it.
        cut = offsets[10] + 7
        try:
            parse(data[:cut])
            check("truncated: a cut inside message 10 is reported", False, "accepted")
        except Truncated as error:
            check("truncated: a cut inside message 10 is reported with its 7 bytes",
                  error.index == 10 and error.tail == 7 and len(error.messages) == 10,
                  f"{error}, {len(error.messages)} messages")

        # The avcC built from the SPS and PPS is byte for byte the one ffmpeg's MP4 muxer writes,
        # also for 4:2:2 at 10 bits, whose chroma format and bit depths go in the extension.
        raw, mp4 = os.path.join(tmp, "422.h264"), os.path.join(tmp, "422.mp4")
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                        "testsrc2=size=240x180:rate=30", "-frames:v", "2", "-c:v", "libx264",
                        "-pix_fmt", "yuv422p10le", "-profile:v", "high422", raw], check=True)
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", raw, "-c", "copy", mp4],
                       check=True)
        box = open(mp4, "rb").read()
        at = box.find(b"avcC")
        muxed = box[at + 4:at - 4 + struct.unpack_from(">I", box, at - 4)[0]]
        first = annexb_to_messages(open(raw, "rb").read())[0]
        check("avcC of a 4:2:2 10-bit stream matches ffmpeg's", first["avcc"] == muxed and
              first["size"] == (240, 180), f"{first['avcc'].hex()} vs {muxed.hex()}")

        # Annex B of the messages: ffmpeg decodes every frame, and misses frames without the
        # parameter sets that to_annexb puts before key frames.
        frames = [m for m in messages if m["type"] == FRAME]
        count, errors = ffmpeg_decode(to_annexb(messages))
        check("ffmpeg decodes every frame of the Annex B stream", count == len(frames) and
              not errors, f"{count} of {len(frames)} frames, errors {errors!r}")
        bare = b"".join(START_CODE + n for f in frames for n in f["nals"])
        count, errors = ffmpeg_decode(bare)
        check("ffmpeg reports a stream without parameter sets", count < len(frames) and errors,
              f"{count} frames, errors {errors!r}")

        # The summary command on the good stream, a truncated one and a corrupted length.
        status, s = cli(os.path.join(here, "live_stream.py"), "summary", good)
        check("summary of the zero-latency stream", status == 0 and s.get("messages") == 62 and
              s["configurations"] == 2 and s["frames"] == 60 and s["first_types"] == [0, 1] and
              s["first_key"] is True and s["first_timestamp"] == 0.0 and s["monotonic"] and
              s["key_frames"] == [0, 30, 40] and s["sizes"] == [[320, 240], [240, 180]] and
              s["max_num_reorder_frames"] == [0, 0] and s["truncated_tail"] == 0 and
              s["ffmpeg_frames"] == 60 and s["ffmpeg_errors"] == "", f"status {status}, {s}")
        status, s = cli(os.path.join(here, "live_stream.py"), "summary", reordered)
        check("summary of the B-frame stream: timestamps go back, reorder depth above 0",
              status == 0 and s.get("frames") == 12 and not s["monotonic"] and
              s["max_num_reorder_frames"][0] > 0 and s["ffmpeg_frames"] == 12,
              f"status {status}, {s}")
        truncated = os.path.join(tmp, "truncated.bin")
        with open(truncated, "wb") as f:
            f.write(data[:offsets[20] + 3])
        status, s = cli(os.path.join(here, "live_stream.py"), "summary", truncated)
        check("summary of a stream cut inside a length: truncated tail of 3 bytes",
              status == 0 and s.get("truncated_tail") == 3 and s["messages"] == 20 and
              s["ffmpeg_frames"] == 19, f"status {status}, {s}")
        corrupt = bytearray(data)
        struct.pack_into(">I", corrupt, offsets[7],
                         struct.unpack_from(">I", data, offsets[7])[0] - 5)
        corrupted = os.path.join(tmp, "corrupt.bin")
        with open(corrupted, "wb") as f:
            f.write(corrupt)
        status, s = cli(os.path.join(here, "live_stream.py"), "summary", corrupted)
        check("summary of a stream with a shortened length: malformed at message 7",
              status == 1 and "message 7:" in s.get("error", ""), f"status {status}, {s}")

        garbage = os.path.join(tmp, "garbage.bin")
        with open(garbage, "wb") as f:
            f.write(noise_key_frame(data, messages))
        status, s = cli(os.path.join(here, "live_stream.py"), "summary", garbage)
        check("summary of a stream whose first key frame is noise: ffmpeg errors",
              status == 0 and s.get("ffmpeg_errors"), f"status {status}, {s}")

        # WebCodecs in headless Chromium. The latency hint takes the decoder's own buffering out
        # of the picture, so what is held back there comes from the stream.
        webcodecs = os.path.join(here, "webcodecs_decode.py")
        hint = "--optimize-for-latency"
        if not shutil.which("chromium"):
            print("SKIP WebCodecs: chromium is not installed")
            return 1 if failed else 0
        status, w = cli(webcodecs, hint, good)
        check("WebCodecs: each frame of the zero-latency stream comes out before the next chunk",
              status == 0 and w.get("configures") == 2 and w.get("outputs") == 60 and
              w.get("heldBack") == [] and w.get("errors") == [] and
              w.get("sizes") == [[320, 240], [240, 180]], f"status {status}, {w}")
        status, w = cli(webcodecs, hint, "--wait", "0.25", reordered)
        held = w.get("heldBack", [])
        check("WebCodecs: the B-frame stream is held back, and flush brings every frame",
              status == 1 and held and w.get("outputs") == 12 and w.get("errors") == [] and
              held == held_back_in(w.get("timeline", []), w.get("chunks", [])),
              f"status {status}, {w}")
        shown = [e[1] for e in w.get("timeline", []) if e[0] == "out"]
        check("WebCodecs: frames of the B-frame stream come out in timestamp order",
              len(shown) == 12 and shown == sorted(shown), shown)
        print(f"     B-frame stream: {len(held)} of 12 chunks held back")
        status, w = cli(webcodecs, hint, truncated)
        check("WebCodecs: the whole frames of a truncated stream decode, the tail is reported",
              status == 0 and w.get("truncatedTail") == 3 and w.get("outputs") == 19,
              f"status {status}, {w}")
        status, w = cli(webcodecs, hint, garbage)
        chunks = w.get("chunks") or [{}]
        check("WebCodecs: a key frame of noise is a decoder error on its chunk",
              status == 1 and w.get("errors") and chunks[0].get("error"), f"status {status}, {w}")

        # As the app configures, without the hint: every frame must still come out by the
        # flush; how many came late depends on Chromium and the machine, so it is only shown.
        short = os.path.join(tmp, "short.bin")
        encode_fixture(short, reorder=False, frames=15)
        status, w = cli(webcodecs, "--wait", "0.25", short)
        check("WebCodecs without the latency hint: every frame comes out, no errors",
              w.get("outputs") == 15 and w.get("errors") == [], f"status {status}, {w}")
        late = [c.get("lateBy") for c in w.get("chunks", []) if c.get("heldBack")]
        print(f"     without the hint: {len(late)} of 15 chunks held back, late by {late}")
    return 1 if failed else 0


def main(argv):
    if len(argv) == 3 and argv[1] == "summary":
        try:
            with open(argv[2], "rb") as f:
                data = f.read()
        except OSError as error:
            print(error, file=sys.stderr)
            return 2
        try:
            summary = summarize(data)
        except Malformed as error:
            print(json.dumps({"error": str(error), "index": error.index}))
            return 1
        print(json.dumps(summary))
        return 0
    if len(argv) >= 3 and argv[1] == "fixture":
        options = argv[3:]
        frames = 60
        if "--frames" in options:
            frames = int(options[options.index("--frames") + 1])
        encode_fixture(argv[2], "--reorder" in options, frames, "--resize" in options)
        return 0
    if argv[1:] == ["selftest"]:
        return selftest()
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
