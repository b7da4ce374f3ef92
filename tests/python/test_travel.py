"""A model travels between the hosts through MAT files: the toolbox's
save(model, file) loads in Python (kelvara.load_model), Python's
kelvara.save_model loads in the toolbox (kelvara_model.load), with the same
transform and predictions bit for bit; and what cannot travel is refused."""

import os
import pickle
import struct
import sys

import numpy as np
import pytest
import scipy.io
from sklearn.base import clone

import kelvara
from kelvara import _mat
from conftest import SOURCE_DIR, bits, load_data, needs_octave, run_octave

TOOLBOX = os.path.join(SOURCE_DIR, "toolbox")

# (data, the toolbox's options, the same in Python's words): every option the
# data would decide is given, so that no inner fits run.
CASES = {
    "iris_linear": ("iris", "'Gamma', 1, 'Standardize', true, 'Seed', 3",
                    dict(gamma=1.0, standardize=True, random_state=3)),
    "wine_rbf": ("wine", "'Kernel', 'rbf', 'Rank', 20, 'Gamma', 0.1, 'Standardize', true",
                 dict(kernel="rbf", n_components=20, gamma=0.1, standardize=True)),
}


def _halves(name):
    # Every other point trains; the rest are new points.
    X, y = load_data(name)
    return X[::2], y[::2], X[1::2]


@needs_octave
@pytest.mark.parametrize("case", sorted(CASES))
def test_a_model_saved_by_the_toolbox_maps_in_python_bit_for_bit(case, tmp_path):
    data, options, _ = CASES[case]
    X, y, Xnew = _halves(data)
    file, struct_file = str(tmp_path / "octave.mat"), str(tmp_path / "struct.mat")
    # save(model, file), and saveobj's struct saved by hand as the help says.
    out, _ = run_octave(f"model = kelvara_fit(X, y, {options}); save(model, '{file}');"
                        f"s = saveobj(model); save('-v7', '{struct_file}', 's');"
                        "Znew = kelvara_transform(model, Xnew); Z = model.Z; B = model.B;",
                        {"X": X, "y": y, "Xnew": Xnew}, ["Znew", "Z", "B"], paths=[TOOLBOX])
    for path in (file, struct_file):
        learner = kelvara.load_model(path)
        assert isinstance(learner, kelvara.MetricLearner)
        assert np.array_equal(bits(learner.B_), bits(out["B"]))
        assert np.array_equal(bits(learner.embedding_), bits(out["Z"]))
        for n_jobs in (1, 4, -1):
            learner.n_jobs = n_jobs
            assert np.array_equal(bits(learner.transform(Xnew)), bits(out["Znew"])), n_jobs
        # Its class numbers and classes are the toolbox's, 0-based.
        assert np.array_equal(learner.classes_[learner.class_index_], y)


@needs_octave
@pytest.mark.parametrize("case", sorted(CASES))
def test_a_model_saved_by_python_maps_and_classifies_in_the_toolbox(case, tmp_path):
    data, options, params = CASES[case]
    X, y, Xnew = _halves(data)
    learner = kelvara.MetricLearner(**params).fit(X, y)
    file = str(tmp_path / "python.mat")
    kelvara.save_model(learner, file)
    script = (f"model = kelvara_model.load('{file}'); S = load('{file}'); "
              "again = kelvara_model(S.model); "
              "Znew = kelvara_transform(model, Xnew); Zagain = kelvara_transform(again, Xnew); "
              "[label, score] = kelvara_predict(model, Xnew); "
              f"own = kelvara_fit(X, y, {options}); Zown = kelvara_transform(own, Xnew); "
              "[ownLabel, ownScore] = kelvara_predict(own, Xnew); "
              "same = double(isequal(sort(fieldnames(model.options)), "
              "sort(fieldnames(own.options))) && isequal(model.y, own.y) && "
              "isequal(model.classIndex, own.classIndex) && isequal(model.classes, own.classes));")
    out, _ = run_octave(script, {"X": X, "y": y, "Xnew": Xnew},
                        ["Znew", "Zagain", "label", "score", "Zown", "ownLabel", "ownScore",
                         "same"], paths=[TOOLBOX])
    expected = learner.transform(Xnew)
    for name in ("Znew", "Zagain"):
        assert np.array_equal(bits(out[name]), bits(expected)), name
    # The toolbox's own fit of the same data: the same model's layout, labels
    # and scores, and the same bits (both hosts fit through the core).
    assert out["same"][0, 0] == 1
    assert np.array_equal(bits(out["Zown"]), bits(expected))
    assert np.array_equal(out["label"], out["ownLabel"])
    assert np.array_equal(out["score"], out["ownScore"])
    assert np.mean(out["label"].ravel() == np.asarray(load_data(data)[1][1::2])) > 0.9
    # kelvara.KNeighborsClassifier in the learnt space votes as kelvara_predict.
    knn = kelvara.KNeighborsClassifier(n_neighbors=4).fit(learner.embedding_, y)
    assert np.array_equal(knn.predict(expected), out["label"].ravel())
    assert np.array_equal(bits(knn.predict_proba(expected)), bits(out["score"]))


# (data, parameters, labels made of the data's classes): each kind of label.
ROUND_TRIPS = [
    ("iris", dict(gamma=1.0, standardize=False), "ints"),
    ("wine", dict(kernel="rbf", n_components=15, gamma=1.0, standardize=True), "text"),
    ("iris", dict(kernel="poly", degree=3, n_components=10, gamma=1.0, standardize=True),
     "unlabelled"),
]


def _labels(y, kind):
    if kind == "ints":
        return y.astype(np.int64)
    if kind == "text":
        return np.array(["class %d" % v for v in y])
    labels = y.copy()
    labels[::7] = np.nan
    return labels


@pytest.mark.parametrize("data, params, kind", ROUND_TRIPS)
def test_save_model_then_load_model_gives_the_same_learner(data, params, kind, tmp_path):
    X, y = load_data(data)
    labels = _labels(y, kind)
    learner = kelvara.MetricLearner(**params, random_state=5).fit(X, labels)
    file = tmp_path / "model.mat"
    kelvara.save_model(learner, file)
    again = kelvara.load_model(str(file))
    assert np.array_equal(bits(again.transform(X)), bits(learner.transform(X)))
    for name in ("B_", "embedding_", "constraints_", "bounds_", "center_", "scale_"):
        assert np.array_equal(bits(getattr(again, name)), bits(getattr(learner, name))), name
    assert np.array_equal(again.class_index_, learner.class_index_)
    assert np.array_equal(again.classes_, learner.classes_)
    assert again.options_ == learner.options_ and again.info_ == learner.info_
    # Its parameters are the options as used: refitted, the same model.
    params = again.get_params()
    assert all(params[k] == v for k, v in learner.options_.items() if k != "pairs")
    refit = clone(again).fit(X, labels)
    assert np.array_equal(bits(refit.B_), bits(learner.B_))
    for key in ("G", "pivots", "pivot_rows", "points", "center"):
        assert np.array_equal(again.factor_[key], learner.factor_[key]), key
    if params.get("kernel", "linear") == "linear":
        assert np.array_equal(bits(again.metric_), bits(learner.metric_))
    # A pickled learner keeps what transform needs, and saves that much.
    small = pickle.loads(pickle.dumps(learner))
    kelvara.save_model(small, file)
    mapped = kelvara.load_model(file)
    assert not hasattr(mapped, "embedding_")
    assert np.array_equal(bits(mapped.transform(X)), bits(learner.transform(X)))


def _function_handle_file(tmp_path, learner):
    """A model whose factor's kernel reads as MATLAB writes a function handle
    (an mxFUNCTION element), in place of a stand-in number of the same size."""
    s = _mat._saved_struct(learner)
    marker = 1234.5678
    s["factor"]["kernel"] = np.array([[marker]])
    path = tmp_path / "handle.mat"
    scipy.io.savemat(path, {"model": s}, do_compression=False, long_field_names=True)
    raw = bytearray(path.read_bytes())
    at = raw.index(struct.pack("<d", marker)) - 56
    assert struct.unpack("<II", raw[at:at + 8]) == (14, 56)
    handle = struct.pack("<II", 14, 56) + struct.pack("<IIII", 6, 8, 16, 0) + \
        struct.pack("<IIii", 5, 8, 1, 1) + struct.pack("<II", 1, 8) + b"kernelfn" + \
        struct.pack("<II", 14, 0)
    raw[at:at + 64] = handle
    path.write_bytes(bytes(raw))
    return path


def test_what_cannot_travel_is_refused(tmp_path):
    X, y = load_data("iris")
    learner = kelvara.MetricLearner(gamma=1.0, standardize=False).fit(X, y)
    newer = _mat._saved_struct(learner)
    newer["formatVersion"] = 2.0
    files = {"newer": {"model": newer}, "none": {"x": np.eye(2)},
             "two": {"a": _mat._saved_struct(learner), "b": _mat._saved_struct(learner)}}
    for name, contents in files.items():
        scipy.io.savemat(tmp_path / f"{name}.mat", contents)
    (tmp_path / "text.mat").write_text("not a MAT file\n")
    callable_kernel = kelvara.MetricLearner(kernel=lambda A, B: A @ B.T, n_components=4,
                                            gamma=1.0, standardize=False).fit(X, y)
    cases = [
        (lambda: kelvara.save_model(callable_kernel, tmp_path / "c.mat"), "save_model: ",
         "kelvara:badModel", "Python callable"),
        (lambda: kelvara.save_model(kelvara.MetricLearner(), tmp_path / "c.mat"), "save_model: ",
         "kelvara:badModel", "not fitted yet"),
        (lambda: kelvara.save_model(object(), tmp_path / "c.mat"), "save_model: ",
         "kelvara:badModel", "not an instance of 'object'"),
        (lambda: kelvara.load_model(_function_handle_file(tmp_path, learner)), "load_model: ",
         "kelvara:badModel", "function handle"),
        (lambda: kelvara.load_model(tmp_path / "newer.mat"), "load_model: ", "kelvara:badModel",
         "format 2, by a newer kelvara"),
        (lambda: kelvara.load_model(tmp_path / "none.mat"), "load_model: ", "kelvara:badModel",
         "holds no model"),
        (lambda: kelvara.load_model(tmp_path / "two.mat"), "load_model: ", "kelvara:badModel",
         "several models (a, b)"),
        (lambda: kelvara.load_model(tmp_path / "text.mat"), "load_model: ", "kelvara:badFile",
         "not a MAT file"),
        (lambda: kelvara.load_model(tmp_path / "missing.mat"), "load_model: ", "kelvara:badFile",
         "no file"),
    ]
    for k, (call, prefix, identifier, words) in enumerate(cases):
        with pytest.raises(kelvara.KelvaraError) as refused:
            call()
        message = str(refused.value)
        assert refused.value.identifier == identifier, (k, message)
        assert message.startswith(prefix) and words in message, (k, message)
    assert not (tmp_path / "c.mat").exists()
    # Of two models, the one named loads.
    named = kelvara.load_model(tmp_path / "two.mat", name="b")
    assert np.array_equal(bits(named.transform(X)), bits(learner.transform(X)))


def test_without_scipy_the_refusal_names_it(monkeypatch, tmp_path):
    X, y = load_data("iris")
    learner = kelvara.MetricLearner(gamma=1.0, standardize=False).fit(X, y)
    monkeypatch.setitem(sys.modules, "scipy", None)
    monkeypatch.setitem(sys.modules, "scipy.io", None)
    for call in (lambda: kelvara.save_model(learner, tmp_path / "m.mat"),
                 lambda: kelvara.load_model(tmp_path / "m.mat")):
        with pytest.raises(kelvara.KelvaraError) as refused:
            call()
        assert refused.value.identifier == "kelvara:missingDependency"
        assert "python3-scipy" in str(refused.value)
