# SPDX-License-Identifier: MIT
"""A small blocking WebSocket client (RFC 6455) for driving the daemon in tests.

Written out rather than taken from a library so tests control every byte of
the handshake (Origin, Host) and can stop reading at will."""

import base64
import hashlib
import json
import os
import socket
import struct
import time

GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


class HandshakeRefused(Exception):
    def __init__(self, status, raw):
        super().__init__(f"handshake refused: {status}")
        self.status = status
        self.raw = raw


class ConnectionClosed(Exception):
    pass


class WsClient:
    def __init__(self, port, host=None, origin=None, path="/", timeout=5.0, extra_headers=(), receive_buffer=None):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if receive_buffer:  # set before connecting, so the window stays small
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        self.sock.settimeout(timeout)
        self.sock.connect(("127.0.0.1", port))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buffer = b""
        key = base64.b64encode(os.urandom(16)).decode()
        lines = [f"GET {path} HTTP/1.1"]
        if host is not False:
            lines.append(f"Host: {host or f'127.0.0.1:{port}'}")
        lines += ["Upgrade: websocket", "Connection: Upgrade",
                  f"Sec-WebSocket-Key: {key}", "Sec-WebSocket-Version: 13"]
        if origin:
            lines.append(f"Origin: {origin}")
        lines += list(extra_headers)
        self.sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())

        head = self._read_until(b"\r\n\r\n")
        self.handshake = head.decode("latin-1")
        status_line = head.split(b"\r\n", 1)[0].decode()
        status = int(status_line.split()[1]) if len(status_line.split()) > 1 else 0
        if status != 101:
            raise HandshakeRefused(status, head)
        expected = base64.b64encode(hashlib.sha1((key + GUID).encode()).digest())
        if b"sec-websocket-accept: " + expected.lower() not in head.lower():
            raise AssertionError("bad Sec-WebSocket-Accept")

    # -- raw I/O ---------------------------------------------------------
    def _fill(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise ConnectionClosed("end of stream")
        self.buffer += chunk

    def _read_until(self, marker):
        while marker not in self.buffer:
            self._fill()
        head, self.buffer = self.buffer.split(marker, 1)
        return head + marker

    def _read_exact(self, n):
        while len(self.buffer) < n:
            self._fill()
        data, self.buffer = self.buffer[:n], self.buffer[n:]
        return data

    def send_frame(self, opcode, payload, fin=True):
        header = bytes([(0x80 if fin else 0) | opcode])
        n = len(payload)
        if n < 126:
            header += bytes([0x80 | n])
        elif n < 65536:
            header += bytes([0x80 | 126]) + struct.pack("!H", n)
        else:
            header += bytes([0x80 | 127]) + struct.pack("!Q", n)
        mask = os.urandom(4)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.sock.sendall(header + mask + masked)

    def _read_frame(self):
        b0, b1 = self._read_exact(2)
        n = b1 & 0x7F
        if n == 126:
            n = struct.unpack("!H", self._read_exact(2))[0]
        elif n == 127:
            n = struct.unpack("!Q", self._read_exact(8))[0]
        if b1 & 0x80:
            raise AssertionError("server frames must not be masked")
        return bool(b0 & 0x80), b0 & 0x0F, self._read_exact(n)

    # -- messages --------------------------------------------------------
    def send_text(self, text):
        self.send_frame(0x1, text.encode() if isinstance(text, str) else text)

    def send_json(self, obj):
        self.send_text(json.dumps(obj))

    def recv_message(self, timeout=5.0):
        """The next data message as (opcode, bytes); control frames are handled here."""
        self.sock.settimeout(timeout)
        parts, opcode = [], None
        while True:
            fin, op, data = self._read_frame()
            if op == 0x8:
                raise ConnectionClosed("close frame")
            if op == 0x9:
                self.send_frame(0xA, data)
                continue
            if op == 0xA:
                continue
            if op != 0x0:
                opcode = op
            parts.append(data)
            if fin:
                return opcode, b"".join(parts)

    def recv_text(self, timeout=5.0):
        opcode, data = self.recv_message(timeout)
        assert opcode == 0x1, f"expected a text frame, got opcode {opcode}"
        return data.decode("utf-8")

    def recv_json(self, timeout=5.0):
        return json.loads(self.recv_text(timeout))

    def request(self, method, payload=None, id=None, timeout=5.0):
        """Sends a request and returns its response, skipping events on the way."""
        id = id or f"req-{time.monotonic_ns()}"
        msg = {"id": id, "type": "request", "method": method}
        if payload is not None:
            msg["payload"] = payload
        self.send_json(msg)
        return self.recv_response(id, timeout)

    def recv_response(self, id, timeout=5.0):
        deadline = time.monotonic() + timeout
        while True:
            msg = self.recv_json(max(0.01, deadline - time.monotonic()))
            if msg["type"] == "response":
                assert msg["id"] == id, f"response for {msg['id']} while waiting for {id}"
                return msg

    def expect_silence(self, seconds=0.3):
        """Asserts that nothing arrives for a while."""
        self.sock.settimeout(seconds)
        try:
            got = self.recv_message(seconds)
        except socket.timeout:
            return
        raise AssertionError(f"unexpected message: {got!r}")

    def close(self, wait_for_reply=True):
        try:
            self.send_frame(0x8, struct.pack("!H", 1000))
            if wait_for_reply:  # a polite client waits for the server's close frame
                self.sock.settimeout(2)
                while True:
                    _, op, _ = self._read_frame()
                    if op == 0x8:
                        break
        except (OSError, ConnectionClosed):
            pass
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
