"""kelvara on Dask arrays, on a local cluster of worker processes: transform and
kneighbors give the in-memory call's bits however the points are blocked."""

import os

import numpy as np
import pytest

dask = pytest.importorskip("dask")
da = pytest.importorskip("dask.array")
distributed = pytest.importorskip("distributed")
pytest.importorskip("sklearn")

import kelvara  # noqa: E402
import kelvara.dask as kelvara_dask  # noqa: E402

from conftest import SOURCE_DIR, bits, load_data  # noqa: E402

# Debian's distributed starts its event loop as tornado no longer wishes.
pytestmark = pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")


# Loopback only, no dashboard; the scheduler's own HTTP routes on a free port.
LOOPBACK = dict(host="127.0.0.1", dashboard_address=None,
                scheduler_kwargs={"dashboard_address": "127.0.0.1:0"})


@pytest.fixture(scope="module")
def client():
    """Two worker processes of one thread each, on loopback, no dashboard."""
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  **LOOPBACK) as cluster:
        with distributed.Client(cluster) as client:
            workers = client.scheduler_info()["workers"]
            assert len(workers) == 2 and all(a.startswith("tcp://127.0.0.1:") for a in workers)
            yield client


@pytest.fixture(scope="module", params=["linear", "rbf"])
def fitted(request):
    """A model fitted on half of Wine and points around all of it to map."""
    X, y = load_data("wine")
    model = kelvara.MetricLearner(kernel=request.param, gamma=1, standardize=True,
                                  random_state=7).fit(X[::2], y[::2])
    noise = np.random.default_rng(11).standard_normal(X.shape)
    return model, X + 0.05 * noise * X.std(axis=0)


def same_bits(a, b):
    a, b = np.asarray(a), np.asarray(b)
    return a.shape == b.shape and a.dtype == b.dtype and np.array_equal(bits(a), bits(b))


# Row chunks (uneven, a block of one row, one block) and column chunks (split ones
# are rechunked into one).
CHUNKINGS = [((60, 1, 90, 27), (13,)), ((178,), (13,)), ((5,) * 35 + (3,), (6, 7))]


@pytest.mark.parametrize("chunks", CHUNKINGS)
def test_transform_maps_blocks_with_the_in_memory_bits(client, fitted, chunks):
    model, X = fitted
    Z = model.transform(da.from_array(X, chunks=chunks))
    assert isinstance(Z, da.Array)
    r = model.B_.shape[0]
    assert Z.chunks == (chunks[0], (r,)) and Z.dtype == np.float64
    assert same_bits(Z.compute(), model.transform(X))


def test_transform_is_lazy(client, fitted):
    model, X = fitted

    def unreadable():
        raise OSError("the block was read")

    blocks = da.from_delayed(dask.delayed(unreadable)(), shape=X.shape, dtype=np.float64)
    Z = model.transform(blocks)
    assert Z.shape == (X.shape[0], model.B_.shape[0])
    with pytest.raises(OSError, match="the block was read"):
        Z.compute()


def test_transform_takes_other_dtypes(client, fitted):
    model, X = fitted
    Z = model.transform(da.from_array(X.astype(np.float32), chunks=(40, 13)))
    assert same_bits(Z.compute(), model.transform(X.astype(np.float32)))


def test_transform_of_numpy_stays_numpy(fitted):
    model, X = fitted
    assert type(model.transform(X)) is np.ndarray


@pytest.mark.parametrize("columns,identifier", [
    (slice(0, 12), "kelvara:sizeMismatch"), (0, "kelvara:badData")])
def test_transform_refuses_other_shapes(fitted, columns, identifier):
    model, X = fitted
    with pytest.raises(kelvara.KelvaraError) as refused:
        model.transform(da.from_array(X, chunks=(50, 13))[:, columns])
    assert refused.value.identifier == identifier
    assert str(refused.value).startswith("MetricLearner.transform: ")


def brute_force(model, Xq, X, k):
    """Every squared distance, ranked by a stable argsort (ties: lower row)."""
    D = kelvara_dask.squared_distances(model.transform(Xq), model.transform(X))
    order = np.argsort(D, axis=1, kind="stable")[:, :k]
    return np.sqrt(np.take_along_axis(D, order, axis=1)), order


def with_copies(X):
    """X with copies of its first rows appended, to tie across blocks."""
    return np.vstack([X, X[:12], X[3:5]])


@pytest.mark.parametrize("row_chunks,k", [
    ((60, 2, 90, 40), 5),            # uneven, a block smaller than k
    ((1,) * 12 + (180,), 3),         # blocks of one row
    ((192,), 7),                     # one block
    ((100, 92), 192),                # every row
])
def test_kneighbors_is_exact_across_blocks(client, fitted, row_chunks, k):
    model, X = fitted
    X = with_copies(X)
    Xq = X[::9]
    blocks = da.from_array(X, chunks=(row_chunks, (13,)))
    D, index = kelvara_dask.kneighbors(model, Xq, blocks, k)
    memory = kelvara_dask.kneighbors(model, Xq, X, k)
    assert same_bits(D, memory[0]) and np.array_equal(index, memory[1])
    reference = brute_force(model, Xq, X, k)
    assert same_bits(D, reference[0]) and np.array_equal(index, reference[1])
    assert index.shape == (Xq.shape[0], k) and index.dtype.kind == "i"


def test_kneighbors_ties_go_to_the_lower_row(client, fitted):
    model, X = fitted
    X = with_copies(X)
    # Row 3 and its copies, rows 181 and 190, each in a block of its own.
    blocks = da.from_array(X, chunks=((170, 15, 7), (13,)))
    D, index = kelvara_dask.kneighbors(model, X[3:4], blocks, 3)
    assert index.tolist() == [[3, 181, 190]] and D.tolist() == [[0.0, 0.0, 0.0]]


def test_kneighbors_takes_dask_queries(client, fitted):
    model, X = fitted
    queries = da.from_array(X[:20], chunks=(7, 13))
    found = kelvara_dask.kneighbors(model, queries, da.from_array(X, chunks=(50, 13)), 4)
    memory = kelvara_dask.kneighbors(model, X[:20], X, 4)
    assert same_bits(found[0], memory[0]) and np.array_equal(found[1], memory[1])


@pytest.mark.parametrize("case,identifier", [
    ("k beyond the rows", "kelvara:badOption"),
    ("k zero", "kelvara:badOption"),
    ("k fractional", "kelvara:badOption"),
    ("X with other features", "kelvara:sizeMismatch"),
    ("Xq with other features", "kelvara:sizeMismatch"),
    ("X not 2-D", "kelvara:badData"),
    ("unfitted model", "kelvara:badModel"),
])
def test_kneighbors_refusals(fitted, case, identifier):
    model, X = fitted
    blocks = da.from_array(X, chunks=(50, 13))
    Xq, searched, k = X[:3], blocks, 2
    if case == "k beyond the rows":
        k = X.shape[0] + 1
    elif case == "k zero":
        k = 0
    elif case == "k fractional":
        k = 2.5
    elif case == "X with other features":
        searched = blocks[:, :12]
    elif case == "Xq with other features":
        Xq = X[:3, :12]
    elif case == "X not 2-D":
        searched = blocks[:, 0]
    else:
        model = kelvara.MetricLearner()
    with pytest.raises(kelvara.KelvaraError) as refused:
        kelvara_dask.kneighbors(model, Xq, searched, k)
    assert refused.value.identifier == identifier
    assert str(refused.value).startswith("kelvara.dask.kneighbors: ")


def test_the_package_imports_without_dask():
    import subprocess
    import sys
    # A meta-path hook that refuses dask, as on a machine without it.
    code = ("import sys\n"
            "class NoDask:\n"
            "    def find_spec(self, name, path=None, target=None):\n"
            "        if name.split('.')[0] in ('dask', 'distributed'):\n"
            "            raise ImportError(name)\n"
            "sys.meta_path.insert(0, NoDask())\n"
            "import numpy as np, kelvara\n"
            "X = np.arange(40.0).reshape(20, 2) ** 1.5\n"
            "m = kelvara.MetricLearner(gamma=1, standardize=True, random_state=1)\n"
            "print(m.fit(X, np.arange(20) % 2).transform(X).shape)\n")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "(20, 2)"


def test_the_documented_example_runs():
    with open(os.path.join(SOURCE_DIR, "docs", "python.md"), encoding="utf-8") as f:
        section = f.read().split("## Beyond one machine: Dask", 1)[1]
    code = section.split("```python\n", 1)[1].split("```", 1)[0]
    local = "LocalCluster(n_workers=2, threads_per_worker=1)"
    assert local in code
    code = code.replace(local, local[:-1] + ", **LOOPBACK)")
    scope = {"LOOPBACK": LOOPBACK}
    exec(compile(code, "docs/python.md", "exec"), scope)
    assert scope["rows"].shape == (5, 3) and scope["rows"][0, 0] == 0
    assert scope["Z"].chunks[0][:2] == (1000, 1000)
