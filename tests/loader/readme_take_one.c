/* On every readiness of ldr_wait_fd: one frame at most, then the next request. */
static int take_one(ldr_loader *loader) {
  ldr_image image;
  if (ldr_load_timeout(loader, &image, 0)) {
    /* ... work on image, however long it takes ... */
    ldr_image_release(loader, image.data[0]);
  } else if (errno != ETIMEDOUT) { /* ETIMEDOUT: not there yet, still armed */
    return 0;                      /* ECANCELED: ldr_wake; else a failure */
  }
  return ldr_arm(loader); /* the next frame; the descriptor turns readable when it comes */
}
