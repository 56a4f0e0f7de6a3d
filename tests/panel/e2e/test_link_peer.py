#!/usr/bin/env python3
"""link_peer, the end-to-end tests' Link peer: two of them in a network
namespace with multicast on loopback find each other, the later one takes
up the session's tempo, they print the same beats at the same times, and a
tempo one proposes the other follows."""

import sys
import unittest

sys.dont_write_bytecode = True
from zefotest import link  # noqa: E402
from zefotest import processes as pr  # noqa: E402

# Both print a beat's time from one clock; only their reading of the session parts them.
SAME_BEAT_SECONDS = 0.001


class LinkPeerTest(unittest.TestCase):
    def test_two_peers_share_the_tempo_and_the_beat(self):
        with link.LinkPeer(128) as first:
            self.assertTrue(first.wait(lambda b: b.peers == 0), "the first peer prints no beat")
            with link.LinkPeer(90) as second:
                for peer in (first, second):
                    joined = peer.wait(lambda b: b.peers == 1)
                    self.assertTrue(joined, "a peer does not see the other")
                self.assertTrue(second.wait(lambda b: b.bpm == 128), "the later peer keeps its own tempo")
                # A few beats together, paired by number.
                second.wait(lambda b: False, timeout=2)
                a = {b.n: b for b in first.seen() if b.peers == 1 and b.bpm == 128}
                shared = [b for b in second.seen() if b.peers == 1 and b.bpm == 128 and b.n in a]
                self.assertGreaterEqual(len(shared), 3)
                for b in shared:
                    self.assertAlmostEqual(b.seconds, a[b.n].seconds, delta=SAME_BEAT_SECONDS, msg=b)

                second.tempo(140)
                changed = first.wait(lambda b: b.bpm == 140)
                self.assertTrue(changed, "the first peer does not follow the proposed tempo")
                after = first.wait(lambda b: b.n == changed.n + 1)
                self.assertAlmostEqual(after.seconds - changed.seconds, 60 / 140, delta=SAME_BEAT_SECONDS)
                self.assertEqual(second.close(), 0)
            self.assertTrue(first.wait(lambda b: b.peers == 0), "the first peer still counts the one gone")
            self.assertEqual(first.close(), 0)


if __name__ == "__main__":
    pr.ensure_private_netns()
    link.multicast_on_lo()
    unittest.main()
