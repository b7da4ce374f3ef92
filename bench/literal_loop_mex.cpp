// kelvara_literal_mex: the module's arithmetic as plain literal C++ loops, the
// reference the bench times the shipped module against (bench/module_margin.m).
//
//   [GB, bhat, B] = kelvara_literal_mex(C, X, G, thresh, gamma, maxIters)
//   Z = kelvara_literal_mex('output', n, r)
//
// The first form runs the same projections as kelvara_mex in the same order of
// operations, so the same inputs give the same bits; B is column-major and
// every product a textbook loop. The second only creates and returns an n×r
// array: the host's own cost of returning the output, which the bench takes off
// G·B. A bench tool: the inputs are assumed well formed (real double, finite G,
// points in range).
#include <cmath>
#include <vector>

#include "mex.h"
#include "projection_loop.h"

namespace {

using kelvara_bench::Index;

// w = Bᵀ·v over B's lower triangle.
void transposedProduct(const double* B, Index r, const double* v, double* w) {
    for (Index k = 0; k < r; ++k) {
        double sum = 0.0;
        for (Index t = k; t < r; ++t) sum = sum + B[t + k * r] * v[t];
        w[k] = sum;
    }
}

// B ← B·L, L the Cholesky factor of I + coef·w·wᵀ in closed form.
void rankOneUpdate(double coef, const double* w, double* B, Index r, double* a, double* h) {
    a[0] = coef;
    for (Index i = 0; i < r; ++i) {
        const double t = w[i] * a[i] * w[i] + 1.0;
        h[i] = std::sqrt(t);
        a[i + 1] = a[i] / t;
    }
    for (Index i = 0; i < r; ++i) {
        double prev = B[i + i * r];
        B[i + i * r] = B[i + i * r] * h[i];
        double s = 0.0;
        for (Index j = i - 1; j >= 0; --j) {
            s = s + prev * w[j + 1];
            prev = B[i + j * r];
            B[i + j * r] = (B[i + j * r] + w[j] * a[j + 1] * s) * h[j];
        }
    }
}

// The factor B itself, column-major, each product a textbook loop.
struct LiteralFactor {
    double* B;
    Index r;
    std::vector<double> w, a, h;

    LiteralFactor(double* factor, Index rank) : B(factor), r(rank), w(rank), a(rank + 1), h(rank) {
        for (Index k = 0; k < r * r; ++k) B[k] = 0.0;
        for (Index k = 0; k < r; ++k) B[k + k * r] = 1.0;
    }
    double measure(const double* v) {
        transposedProduct(B, r, v, w.data());
        return kelvara_bench::sumOfSquares(w.data(), r);
    }
    void update(double coef) { rankOneUpdate(coef, w.data(), B, r, a.data(), h.data()); }
};

// GB = G·B, the textbook triple loop.
void product(const double* G, const double* B, double* GB, Index n, Index r) {
    for (Index i = 0; i < n; ++i)
        for (Index j = 0; j < r; ++j) {
            double sum = 0.0;
            for (Index t = 0; t < r; ++t) sum = sum + G[i + t * n] * B[t + j * r];
            GB[i + j * n] = sum;
        }
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs == 3 && mxIsChar(prhs[0])) {
        plhs[0] = mxCreateDoubleMatrix(static_cast<mwSize>(mxGetScalar(prhs[1])),
                                       static_cast<mwSize>(mxGetScalar(prhs[2])), mxREAL);
        return;
    }
    if (nrhs < 6) mexErrMsgIdAndTxt("kelvara_literal:usage", "six inputs are needed");
    const kelvara_bench::Problem p = kelvara_bench::readProblem(prhs);
    mxArray* B = mxCreateDoubleMatrix(p.r, p.r, mxREAL);
    mxArray* bhat = mxCreateDoubleMatrix(p.c, 1, mxREAL);
    LiteralFactor factor(mxGetPr(B), p.r);
    kelvara_bench::projectAll(p, mxGetPr(bhat), factor);
    plhs[0] = mxCreateDoubleMatrix(p.n, p.r, mxREAL);
    product(p.G, mxGetPr(B), mxGetPr(plhs[0]), p.n, p.r);
    if (nlhs > 1) plhs[1] = bhat;
    if (nlhs > 2) plhs[2] = B;
}
