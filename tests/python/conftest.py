"""Fixtures of the Python module's suite."""

import os

import pytest

import ldwarp
from support import EVERY_COEFFICIENT


@pytest.fixture(scope="session")
def exe():
    path = os.environ.get("LDWARP_EXE")
    if not path:
        pytest.skip("LDWARP_EXE names the built ldwarp (the CTest test sets it)")
    return path


@pytest.fixture
def lens():
    return ldwarp.Lens(EVERY_COEFFICIENT)
