#!/usr/bin/env python3
"""Seeds for the fuzz targets from real traffic.

Starts the demo trading server and, through a recording relay in front of it, GateAuto with a
run of bsquery calls (plain lists, encoded commands, subscriptions and their pushes). Both
directions of every connection are unscrambled; the server's frames are cut and inflated; the
client's encoded packets are opened with the server's key. What was seen is written as seeds:

  fuzz_server         the client's packets after its login, as records of the target
  fuzz_packet_reader  packets of both directions
  fuzz_frames         the server's byte stream from its first byte
  fuzz_cipher         the encrypted texts of the client's encoded packets
  fuzz_answers        the answers and pushes for the order book, the orders list and the changes
  fuzz_session        answers (with their column descriptions) and common data as session events
  fuzz_bus_frames     answers as the bus frames that carry them to a client

Usage: fuzz/capture_seeds.py BUILD_DIR SEEDS_DIR   (the suite built in BUILD_DIR)
"""
import hashlib
import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

from cryptography.hazmat.decrepit.ciphers.algorithms import Blowfish
from cryptography.hazmat.primitives.ciphers import Cipher, modes

SCRAMBLE_START = 0x5C


def unscramble(data):
    out = bytearray(data)
    c = SCRAMBLE_START
    for i in range(len(out)):
        out[i] ^= c
        c = (c + 1) & 0xFF
    return bytes(out)


def deframe(stream):
    """The packet text of a server stream (frames when its first byte is 0xFE)."""
    if not stream or stream[0] != 0xFE:
        return stream
    text, at = bytearray(), 0
    while at + 4 <= len(stream) and stream[at] == 0xFE:
        length = stream[at + 1] | stream[at + 2] << 8
        flags = stream[at + 3]
        head = 12 if flags & 0x10 else 4
        payload = stream[at + head:at + head + length]
        text += zlib.decompress(payload) if flags & 3 == 1 else payload
        at += head + length
    return bytes(text)


def packets(text):
    """(window, whole packet text, sections) of every complete packet."""
    out, at = [], 0
    while True:
        start = text.find(b"\x01;", at)
        if start < 0:
            return out
        nul = text.find(b"\x00", start)
        try:
            _, window, length, _ = text[start + 1:nul].split(b";")
            window, length = int(window), int(length)
        except ValueError:
            at = start + 1
            continue
        body = text[nul + 1:nul + 1 + length]
        if len(body) < length:
            return out
        out.append((window, text[start:nul + 1 + length], sections(body)))
        at = nul + 1 + length


def sections(body):
    """[(name, [row values ...])] of a packet body."""
    out, at = [], 0
    while at < len(body) and body[at:at + 1] == b":":
        nul = body.find(b"\x00", at)
        name, columns = body[at + 1:nul].rsplit(b" ", 1)
        columns = int(columns)
        at = nul + 1
        rows = []
        while at < len(body) and body[at:at + 1] != b":":
            values = []
            for _ in range(columns):
                z = body.find(b"\x00", at)
                values.append(body[at:z])
                at = z + 1
            rows.append(values)
        out.append((name.decode(), rows))
    return out


def find(secs, section, name):
    for s, rows in secs:
        if s.upper() == section:
            for r in rows:
                if len(r) > 1 and r[0] == name:
                    return r[1]
    return b""


def open_encoded(b64, key):
    """The text sealed in an encoded packet (Blowfish CFB8, mask, SHA-1 digest)."""
    import base64
    msg = bytearray(base64.b64decode(b64))
    ecb = Cipher(Blowfish(key[:56]), modes.ECB()).encryptor()
    reg = bytearray(ecb.update(b"\xff" * 8))
    for i in range(len(msg)):
        c = msg[i]
        msg[i] = c ^ ecb.update(bytes(reg))[0]
        reg = reg[1:] + bytes([c])
    mask = msg[:4]
    for i in range(4, len(msg)):
        msg[i] ^= mask[(i - 4) % 4]
    plain = bytes(msg[24:])
    assert hashlib.sha1(plain).digest() == bytes(msg[4:24]), "digest mismatch"
    return plain


def answer_text(secs):
    """An answer as the answer targets read it (AnswerText.h)."""
    lines = []
    for name, rows in secs:
        if name.upper() == "CMD":
            continue
        if name.upper() == "PARAM":
            lines += [b"@" + b"\t".join(r) for r in rows]
            continue
        if name.upper() != "DATA":
            lines.append(b"#" + name.encode())
        else:
            lines.append(b"#DATA")
        lines += [b"\t".join(r) for r in rows]
    return b"\n".join(lines)


class Relay(threading.Thread):
    """Accepts connections and relays them to the server, keeping both directions."""

    def __init__(self, target_port):
        super().__init__(daemon=True)
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen()
        self.port = self.listener.getsockname()[1]
        self.target = target_port
        self.links = []

    def run(self):
        while True:
            client, _ = self.listener.accept()
            server = socket.create_connection(("127.0.0.1", self.target))
            link = {"up": bytearray(), "down": bytearray()}
            self.links.append(link)
            for a, b, k in ((client, server, "up"), (server, client, "down")):
                threading.Thread(target=self.pump, args=(a, b, link[k]), daemon=True).start()

    @staticmethod
    def pump(a, b, keep):
        try:
            while data := a.recv(65536):
                keep += data
                b.sendall(data)
        except OSError:
            pass
        for s in (a, b):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def write(seeds, target, data):
    folder = os.path.join(seeds, target)
    os.makedirs(folder, exist_ok=True)
    name = hashlib.sha1(data).hexdigest()
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def main():
    build, seeds = sys.argv[1], sys.argv[2]
    bindir = os.path.join(build, "bin")
    work = tempfile.mkdtemp(prefix="tessan-capture-")
    os.chmod(work, 0o700)
    env = dict(os.environ, XDG_RUNTIME_DIR=work, XDG_CONFIG_HOME=work + "/config",
               XDG_DATA_HOME=work + "/data", TESSAN_HOME=work + "/home", QT_QPA_PLATFORM="offscreen")
    key_file = work + "/server.key"
    server = subprocess.Popen([bindir + "/tessan-server", "--port", "0", "--db", ":memory:", "--key-file", key_file,
                               "--trading-hours", "open"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, text=True)
    port = int(server.stdout.readline().rsplit(":", 1)[1])
    relay = Relay(port)
    relay.start()
    pw = work + "/password"
    with open(pw, "w") as f:
        f.write("demo\n")
    os.chmod(pw, 0o600)
    gate = subprocess.Popen([bindir + "/GateAuto", "--headless", "--host", "127.0.0.1", "--port", str(relay.port),
                             "--login", "demo", "--key-file", key_file, "--password-file", pw],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    calls = [
        ["SQLtorg"], ["SQLktoExt"], ["SpisokIFD", "chto=1413"], ["SpisokIFD", "chto=1414"],
        ["SpisokIFD", "chto=1410"], ["SpisokIFD", "chto=1411"], ["SpisokIFD", "chto=1425"],
        ["SpisokIFD", "chto=1416"], ["SpisokIFD", "chto=1500"], ["SpisokIFD", "chto=1400"],
        ["SQLst", "ID_BUM=1", "--pushes", "3"], ["SQLsrez", "ID_BUM=1", "--pushes", "2"],
        ["SQLplMrg", "ID_ACC=1"], ["IzmIFD", "--pushes", "4", "--timeout", "8"],
        ["--encode", "ExecIFD", "chto=1010", "code=1", "param0=0", "param1=1", "param2=1", "param3=2",
         "param4=B", "param5=0", "param6=100.5"],
        ["--encode", "ExecIFD", "chto=1010", "code=1", "param0=4", "param1=1", "param2=2", "param3=1",
         "param4=S", "param5=7"],
        ["SpisokIFD", "chto=1210", "fltr= AND BUY_SELL='B' AND ORDER_STATUS<20"],
        ["SpisokIFD", "chto=1210", "fltr= AND (ID_ACC=1 OR ID_ACC=2) AND ORDER_NUM in (1,2)", "param9=1,2",
         "BackParam=1"],
        ["--encode", "ExecIFD", "chto=1020", "code=1", "param0=1"],
        ["--encode", "ExecIFD", "chto=1040", "code=1"],
        ["--encode", "ExecIFD", "chto=1050", "code=1", "param0=7"],
        ["--encode", "ChangePassword", "param0=wrong", "param1=newpassword"],
    ]
    try:
        for c in calls:
            subprocess.run([bindir + "/bsquery", "--timeout", "10", *c], env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=60)
        time.sleep(1)
    finally:
        for p in (gate, server):
            p.terminate()
            p.wait()
    with open(key_file, "rb") as f:
        key = f.read()

    for link in relay.links:
        up, down = unscramble(bytes(link["up"])), unscramble(bytes(link["down"]))
        if not up:
            continue
        stream = deframe(down)
        write(seeds, "fuzz_frames", b"\x07" + down[:4096])
        server_packets = packets(stream)
        client_packets = packets(up)

        # The client's side: greeting flags, then the packets after the login.
        hello = next((s for w, t, s in client_packets if find(s, "CMD", b"Cmd") == b"Hello"), [])
        flags = (1 if find(hello, "CMD", b"Frame") == b"1" else 0) | (2 if find(hello, "CMD", b"Compression") == b"1" else 0)
        records = []
        for window, text, secs in client_packets:
            write(seeds, "fuzz_packet_reader", b"\x00\x01" + text)
            cmd = find(secs, "CMD", b"Cmd")
            if cmd == b"ENCODEPACKET":
                b64 = find(secs, "PARAM", b"ENCODEPARAM")
                write(seeds, "fuzz_cipher", b"\x00" + b64)
                plain = open_encoded(b64, key)
                inner = packets(plain)[0]
                if find(inner[2], "CMD", b"Cmd") == b"UserLoginEncode":
                    continue
                records.append(b"E" + inner[1])
                trailer = plain[len(inner[1]):].split(b"\x00")
                x = inner[1] + b"\x00" + trailer[1] + b"\x00HELLOID\x00" + trailer[3] + b"\x00ENCODEID\x00"
                records.append(b"X" + x)
            elif window >= 2 or cmd in (b"SYS_PingReplay", b"SYS_WinFree"):
                records.append(b"P" + text)
        for i in range(0, len(records), 3):
            write(seeds, "fuzz_server", bytes([flags]) + b"\xff".join(records[i:i + 3]))

        # The server's side.
        for window, text, secs in server_packets:
            write(seeds, "fuzz_packet_reader", b"\x01\x00" + text)
            cmd = find(secs, "CMD", b"Cmd")
            chto = find(secs, "PARAM", b"chto")
            answer = answer_text(secs)
            if window == 0:
                write(seeds, "fuzz_session", b"C" + answer)
                continue
            if window < 2:
                continue
            write(seeds, "fuzz_session", b"D" + answer)
            frame = struct.pack("<IBIIH", 11 + len(text), 5, 0, window, 4) + text
            write(seeds, "fuzz_bus_frames", b"\x03" + frame)
            if cmd in (b"SQLst", b"SQLsrez"):
                write(seeds, "fuzz_answers", bytes([0 | 0x10]) + answer)
            elif cmd == b"SpisokIFD" and chto == b"1210":
                write(seeds, "fuzz_answers", bytes([2 | 0x40]) + answer)
            elif cmd == b"IzmIFD":
                write(seeds, "fuzz_answers", bytes([4]) + answer)
            elif cmd == b"ExecIFD":
                write(seeds, "fuzz_answers", bytes([2]) + answer)


if __name__ == "__main__":
    main()
