// The channels of adopting an existing project and of creating a new one.
export const ADOPTION_CHANNELS = Object.freeze({
  choose: 'projects:choose-candidate',
  drop: 'projects:drop-candidate',
  check: 'projects:check-candidate',
  prepareAdoption: 'projects:prepare-adoption',
  adoptionReview: 'projects:adoption-review',
  savePackage: 'projects:save-setup-package',
  add: 'projects:add-candidate',
  cancel: 'projects:cancel-candidate',
  close: 'projects:close-selected',
});

export const CREATION_CHANNELS = Object.freeze({
  location: 'desktop:project-location',
  dropLocation: 'desktop:drop-project-location',
  create: 'desktop:create-project',
  state: 'desktop:project-creation-state',
  changed: 'desktop:project-creation-changed',
});
