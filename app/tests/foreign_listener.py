# SPDX-License-Identifier: MIT
"""Another user's program on the daemon's port, for the tests of our clients'
trust check. The test starts it as another user (setpriv) and reads what it
says on standard output, one line each:

  bound             the port is taken, not yet listening (--wait)
  listening         connections are accepted
  accepted          a connection came
  handshake         (--websocket) a WebSocket upgrade was answered, and a
                    state sent, so a client that trusts it counts as connected
  received N        N bytes came after the handshake (or at all, without
                    --websocket) before the client closed

usage: foreign_listener.py PORT [--websocket] [--wait]
  --websocket  answer the WebSocket upgrade, as a daemon would, and record
               only what comes after it
  --wait       bind, then listen only after a line arrives on standard input
"""

import base64
import hashlib
import socket
import sys
import threading

_GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def say(line):
    print(line, flush=True)


def answer_upgrade(conn):
    request = b""
    while b"\r\n\r\n" not in request:
        chunk = conn.recv(4096)
        if not chunk:
            return None
        request += chunk
    head, rest = request.split(b"\r\n\r\n", 1)
    key = b""
    protocol = b""
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"sec-websocket-key":
            key = value.strip()
        if name.strip().lower() == b"sec-websocket-protocol":
            protocol = value.strip().split(b",")[0].strip()
    accept = base64.b64encode(hashlib.sha1(key + _GUID).digest())
    reply = (b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
             b"Sec-WebSocket-Accept: " + accept + b"\r\n")
    if protocol:
        reply += b"Sec-WebSocket-Protocol: " + protocol + b"\r\n"
    conn.sendall(reply + b"\r\n" + text_frame(_STATE))
    say("handshake")
    return rest


_STATE = (b'{"id":"e1","type":"event","method":"state.updated","payload":'
          b'{"clipboard_slots":[],"file_references":[]}}')


def text_frame(payload):
    if len(payload) < 126:
        return bytes([0x81, len(payload)]) + payload
    return bytes([0x81, 126]) + len(payload).to_bytes(2, "big") + payload


def serve(conn, websocket):
    with conn:
        received = b""
        if websocket:
            received = answer_upgrade(conn)
            if received is None:
                say("received 0")
                return
        while True:
            try:
                chunk = conn.recv(65536)
            except OSError:
                break
            if not chunk:
                break
            received += chunk
        say(f"received {len(received)}")


def main():
    port = int(sys.argv[1])
    websocket = "--websocket" in sys.argv
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    if "--wait" in sys.argv:
        say("bound")
        sys.stdin.readline()
    listener.listen(8)
    say("listening")
    while True:
        conn, _ = listener.accept()
        say("accepted")
        threading.Thread(target=serve, args=(conn, websocket), daemon=True).start()


if __name__ == "__main__":
    main()
