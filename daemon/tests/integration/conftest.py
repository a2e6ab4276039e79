import pytest

from daemon import Daemon


@pytest.fixture
def daemon(tmp_path):
    d = Daemon(str(tmp_path)).start()
    yield d
    d.stop()
