#!/usr/bin/env python3
"""A TCP relay on loopback that adds a fixed round trip to every connection.

    python3 bench/latency_relay.py --listen PORT --upstream HOST:PORT --rtt-ms 20

Every byte is delivered half a round trip after the relay received it, in the
order it came, in each direction; reading never waits for delivery, so the
relay delays without limiting throughput. A new connection pays one round
trip as a TCP handshake would: nothing the client sends reaches the upstream
server before one and a half round trips after the client connected (the
handshake, then the first half trip of the data). The relay prints
"listening PORT" on standard output once it accepts connections and runs until
it is ended (SIGINT or SIGTERM).

Only for benchmarks: it listens on 127.0.0.1 and connects only to the given
upstream address.
"""

import argparse
import asyncio
import signal
import sys

BLOCK = 1 << 16


async def pump(reader, writer, delay, not_before, loop):
    """Copies `reader` to `writer`, each block delivered `delay` seconds after
    it was read and no earlier than the loop time `not_before`."""
    queue = asyncio.Queue()

    async def deliver():
        while True:
            due, data = await queue.get()
            wait = due - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            if data is None:
                break
            writer.write(data)
            await writer.drain()
        try:
            if writer.can_write_eof():
                writer.write_eof()
        except OSError:
            pass

    delivery = asyncio.ensure_future(deliver())
    try:
        while True:
            data = await reader.read(BLOCK)
            due = max(loop.time() + delay, not_before)
            if not data:
                queue.put_nowait((due, None))
                break
            queue.put_nowait((due, data))
        await delivery
    except (ConnectionError, OSError):
        delivery.cancel()


async def relay(client_reader, client_writer, upstream, rtt):
    loop = asyncio.get_running_loop()
    accepted = loop.time()
    half = rtt / 2
    try:
        # The upstream connection is made at once; the handshake's round trip
        # is charged to the first bytes the client sends.
        server_reader, server_writer = await asyncio.open_connection(*upstream)
    except OSError:
        client_writer.close()
        return
    try:
        await asyncio.gather(
            pump(client_reader, server_writer, half, accepted + rtt + half, loop),
            pump(server_reader, client_writer, half, 0.0, loop))
    finally:
        for writer in (server_writer, client_writer):
            writer.close()


async def serve(port, upstream, rtt):
    server = await asyncio.start_server(
        lambda r, w: relay(r, w, upstream, rtt), '127.0.0.1', port)
    bound = server.sockets[0].getsockname()[1]
    print('listening', bound, flush=True)
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGINT, signal.SIGTERM):
        loop.add_signal_handler(sig, stop.set)
    async with server:
        await stop.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--listen', type=int, default=0,
                        help='port on 127.0.0.1 (0: the system chooses; printed)')
    parser.add_argument('--upstream', required=True, help='HOST:PORT to relay to')
    parser.add_argument('--rtt-ms', type=float, required=True, help='round trip to add')
    args = parser.parse_args()
    host, _, port = args.upstream.rpartition(':')
    if not host or not port.isdigit() or args.rtt_ms < 0:
        parser.error('--upstream needs HOST:PORT and --rtt-ms a number >= 0')
    asyncio.run(serve(args.listen, (host, int(port)), args.rtt_ms / 1000.0))
    return 0


if __name__ == '__main__':
    sys.exit(main())
