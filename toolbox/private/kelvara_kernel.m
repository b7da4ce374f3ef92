function K = kelvara_kernel(F, A, B)
%KELVARA_KERNEL  The kernel block between the rows of A and those of B.
if ~ischar(F.kernel)
  K = F.kernel(A, B);
  return;
end
switch F.kernel
  case 'linear'
    K = A * B';
  case 'rbf'
    D = bsxfun(@plus, sum(A .^ 2, 2), sum(B .^ 2, 2)') - 2 * (A * B');
    K = exp(-max(D, 0) / (2 * F.sigma ^ 2));
  otherwise
    K = (A * B' + F.offset) .^ F.degree;
end
end
