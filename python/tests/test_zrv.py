"""The Python module against the C libraries it loads and, with ZRV_TOOL naming
a zrv program, against that program: numpy frames written and read back
exactly in every family, a file the tool wrote read as the tool decodes it,
a file the module wrote decoded by the tool, and frames by index equal to the
frames in order."""

import os
import subprocess
import tempfile
import unittest

import numpy as np

import zrv

W, H, FRAMES = 48, 32, 7


def moving(i, shape, seed=1):
    """Content with edges and noise that moves by a sample a frame."""
    rng = np.random.default_rng(seed)
    base = rng.integers(0, 256, size=(shape[0], shape[1] + FRAMES) + shape[2:], dtype=np.uint8)
    base[:, ::7] //= 3
    return np.ascontiguousarray(base[:, i : i + shape[1]])


def frames_of(layout):
    if layout == "yv12":
        return [(moving(i, (H, W)), moving(i, (H // 2, W // 2), 2), moving(i, (H // 2, W // 2), 3))
                for i in range(FRAMES)]
    depth = {"yuy2": 2, "rgb": 3, "bgr": 3}[layout]
    return [moving(i, (H, W, depth)) for i in range(FRAMES)]


def same(a, b):
    if isinstance(a, tuple):
        return all(np.array_equal(x, y) for x, y in zip(a, b))
    return np.array_equal(a, b)


class Module(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        os.environ["XDG_CONFIG_HOME"] = self.dir.name

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def test_frames_written_read_back_exactly(self):
        for layout, method in (("yv12", "yv12"), ("yuy2", "yuy2"), ("rgb", "rgb"),
                               ("bgr", "rgb-interlaced")):
            with self.subTest(layout=layout):
                frames = frames_of(layout)
                path = self.path(layout + ".avi")
                self.assertEqual(zrv.write(path, frames, layout=layout, rate=30, method=method,
                                           key_frame_interval=3), FRAMES)
                with zrv.open(path, layout=layout) as r:
                    self.assertEqual((r.width, r.height, len(r), r.rate), (W, H, FRAMES, 30))
                    self.assertEqual(r.method, zrv.METHODS[method])
                    self.assertEqual(r.key_frames[:3], [0, 3, 6])
                    decoded = list(r)
                    self.assertTrue(all(same(a, b) for a, b in zip(frames, decoded)))
                    # By index, in any order: the same pictures.
                    for i in (5, 1, 6, 6, 2, 0):
                        self.assertTrue(same(r[i], frames[i]), "frame %d" % i)

    def test_layouts_of_a_stream(self):
        frames = frames_of("rgb")
        path = self.path("rgb.avi")
        zrv.write(path, frames)
        with zrv.open(path, layout="bgr") as r:
            self.assertTrue(np.array_equal(r[2], frames[2][..., ::-1]))
        with self.assertRaises(zrv.Error):
            zrv.open(path, layout="yv12")
        with self.assertRaises(zrv.Error) as e:
            zrv.open(self.path("missing.avi"))
        self.assertIn("missing.avi", str(e.exception))

    @unittest.skipUnless(os.environ.get("ZRV_TOOL"), "ZRV_TOOL names no zrv program")
    def test_as_the_tool_decodes(self):
        tool = os.environ["ZRV_TOOL"]
        y4m, coded = self.path("in.y4m"), self.path("tool.avi")
        frames = frames_of("yv12")
        with open(y4m, "wb") as f:
            f.write(b"YUV4MPEG2 W%d H%d F25:1 Ip A1:1 C420jpeg\n" % (W, H))
            for y, u, v in frames:
                f.write(b"FRAME\n" + y.tobytes() + u.tobytes() + v.tobytes())
        subprocess.run([tool, "encode", "--quiet", "--keyint", "4", y4m, coded], check=True)
        raw = subprocess.run([tool, "decode", "--quiet", coded, "-"], check=True,
                             stdout=subprocess.PIPE).stdout
        header_end = raw.index(b"\n") + 1
        pictures = raw[header_end:].split(b"FRAME\n")[1:]
        with zrv.open(coded) as r:
            self.assertEqual(len(r), len(pictures))
            for i, (y, u, v) in enumerate(r):
                self.assertEqual(y.tobytes() + u.tobytes() + v.tobytes(), pictures[i], "frame %d" % i)

        # What the module writes, the tool decodes to the same pictures.
        written = self.path("module.avi")
        zrv.write(written, frames)
        raw = subprocess.run([tool, "decode", "--quiet", written, "-"], check=True,
                             stdout=subprocess.PIPE).stdout
        pictures = raw[raw.index(b"\n") + 1 :].split(b"FRAME\n")[1:]
        self.assertEqual(pictures, [y.tobytes() + u.tobytes() + v.tobytes() for y, u, v in frames])


if __name__ == "__main__":
    unittest.main()
