# `cmake --install` puts the package where Debian's python3 looks for the
# prefix (/usr: lib/python3/dist-packages, as Debian's own packages; any other:
# lib/python3.X/dist-packages, as for /usr/local), and the installed package
# runs from there on its own: the module finds liblog by its run path.
import os
import site
import subprocess
import sys
from pathlib import Path

import pytest

BUILD = os.environ.get("OVRA_EP_BUILD_DIR", "")
VERSIONED = f"lib/python{sys.version_info.major}.{sys.version_info.minor}/dist-packages"


def install(prefix, destdir=None):
    env = dict(os.environ, DESTDIR=str(destdir)) if destdir else os.environ
    subprocess.run(["cmake", "--install", BUILD, "--prefix", str(prefix), "--component", "python"], check=True,
                   capture_output=True, env=env, timeout=60)


@pytest.mark.parametrize("prefix, relative", [("/usr", "lib/python3/dist-packages"),
                                              ("/usr/local", VERSIONED),
                                              ("/opt/ovra", VERSIONED)])
def test_installed_where_debians_python_looks(tmp_path, prefix, relative):
    if not BUILD:
        pytest.fail("OVRA_EP_BUILD_DIR names the build tree (CTest sets it)")
    install(prefix, destdir=tmp_path)
    package = tmp_path / prefix.lstrip("/") / relative / "ovra_ep"
    assert sorted(p.name.split(".")[0] for p in package.iterdir()) == ["__init__", "_ovra_ep", "catalogue"]
    if prefix != "/opt/ovra":
        assert f"{prefix}/{relative}" in site.getsitepackages()


def test_the_installed_package_runs(tmp_path, library):
    install(tmp_path / "prefix")
    env = {"PATH": os.environ["PATH"], "PYTHONPATH": str(tmp_path / "prefix" / VERSIONED)}
    code = ("import ovra_ep, ovra_ep.catalogue; "
            "print(ovra_ep.__file__); print(ovra_ep.scan_file(ovra_ep.find_tracks([%r])[0][0])['rate'])"
            % str(library / "a/06.flac"))
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, cwd=tmp_path,
                          timeout=60)
    assert done.returncode == 0, done.stderr
    where, rate = done.stdout.split()
    assert Path(where).is_relative_to(tmp_path / "prefix") and rate == "44100"
