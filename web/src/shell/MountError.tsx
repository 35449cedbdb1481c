/** Shown when the window could not learn what it is; nothing is deleted. */
export function MountError() {
  return (
    <main class="qv-mount-error" role="alert">
      <h1>업무 창을 준비하지 못했습니다.</h1>
      <p>기존 기록은 유지됩니다. 다시 시도해 주세요. 계속되면 문제번호 924를 알려주세요.</p>
      <button type="button" class="qv-button" onClick={() => location.reload()}>
        다시 시도
      </button>
    </main>
  );
}
